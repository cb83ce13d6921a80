// The report as the converter prints it: the Japanese table and the JSON.
#include "cli/ReportPrint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "engine/Batch.h"

namespace varnel::cli {
namespace {

// Ch1 with a collision and a clamped note, Ch10 muted; the file stopped.
ConversionReport SampleReport() {
  ConversionReport report;
  report.stop = StopReason::kTruncated;
  report.stoppedAt = 1234;
  ChannelReport& ch1 = report.channels[0];
  ch1.notes = 12;
  ch1.changed = 6;
  ch1.clampedHigh = 1;
  ch1.collisions = 1;
  ch1.inputOverlaps = 2;
  ch1.map[60] = 60;
  ch1.map[61] = 60;
  ch1.details.push_back({1, 480, 345, {60, 61}, 60});
  ChannelReport& ch10 = report.channels[9];
  ch10.notes = 3;
  ch10.muted = 3;
  ch10.map[38] = 38;
  return report;
}

TEST(ReportText, OneRowPerChannelWithNotesThenTheCollisions) {
  EXPECT_EQ(ReportText(SampleReport()),
            "レポート\n"
            "読み込みは 1234 バイトで止まりました: データーが途中までしかありません (そこまでのノートを数えています)\n"
            "CH    ノート  変更  下限で制限  上限で制限  ミュート  衝突  入力の重なり\n"
            "Ch1       12     6           0           1         0     1             2\n"
            "Ch10       3     0           0           0         3     0             0\n"
            "衝突の場所 (チャンネルごとに最初の 20 件まで):\n"
            "Ch1  トラック 1  tick 480  位置 345: 入力 60 61 → 出力 60\n");
}

// With repairs asked for, the table shows their columns too; the octaves
// may be negative.
TEST(ReportText, TheRepairsColumnsOnlyWhereRepairsAreAskedFor) {
  ConversionReport report = SampleReport();
  report.stop.reset();
  report.stoppedAt.reset();
  report.repairs = true;
  report.channels[0].folded = 4;
  report.channels[0].registerOctaves = -1;
  report.channels[0].collisionsRepaired = 1;
  EXPECT_EQ(ReportText(report),
            "レポート\n"
            "CH    ノート  変更  下限で制限  上限で制限  ミュート  衝突  入力の重なり  折り返し  オクターブ  修復\n"
            "Ch1       12     6           0           1         0     1             2         4          -1     1\n"
            "Ch10       3     0           0           0         3     0             0         0           0     0\n"
            "衝突の場所 (チャンネルごとに最初の 20 件まで):\n"
            "Ch1  トラック 1  tick 480  位置 345: 入力 60 61 → 出力 60\n");
  const auto json = nlohmann::json::parse(ReportJson("a.mid", report));
  EXPECT_EQ(json["channels"][0]["folded"], 4);
  EXPECT_EQ(json["channels"][0]["register_octaves"], -1);
  EXPECT_EQ(json["channels"][0]["collisions_repaired"], 1);
}

TEST(ReportText, AFileWithoutNotesOrThatCannotBeOpened) {
  EXPECT_EQ(ReportText(ConversionReport{}), "レポート\nノートはありません\n");
  ConversionReport missing;
  missing.stop = StopReason::kCannotOpenInput;
  EXPECT_EQ(ReportText(missing), "レポート\n読み込めません: ファイルをOPENできません\nノートはありません\n");
}

TEST(ReportJson, ExactlyTheKeysInTheirOrder) {
  const std::string line = ReportJson("曲/a.mid", SampleReport());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto json = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "stopped", "stop_reason", "stopped_at", "channels"}));
  EXPECT_EQ(json["file"], "曲/a.mid");
  EXPECT_EQ(json["stopped"], "データーが途中までしかありません");
  EXPECT_EQ(json["stop_reason"], "truncated");
  EXPECT_EQ(json["stopped_at"], 1234);
  ASSERT_EQ(json["channels"].size(), 16u);

  const auto& ch1 = json["channels"][0];
  keys.clear();
  for (const auto& item : ch1.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"channel", "notes", "changed", "clamped_low", "clamped_high", "muted",
                                            "collisions", "input_overlaps", "folded", "register_octaves",
                                            "collisions_repaired", "map", "collision_details"}));
  EXPECT_EQ(ch1["channel"], 1);
  EXPECT_EQ(ch1["notes"], 12);
  EXPECT_EQ(ch1["clamped_high"], 1);
  EXPECT_EQ(ch1["input_overlaps"], 2);
  EXPECT_EQ(ch1["map"], (nlohmann::ordered_json{{"60", 60}, {"61", 60}}));
  EXPECT_EQ(ch1["collision_details"],
            nlohmann::ordered_json::parse(
                R"([{"track": 1, "tick": 480, "offset": 345, "input_notes": [60, 61], "output_note": 60}])"));
  EXPECT_EQ(json["channels"][9]["channel"], 10);
  EXPECT_EQ(json["channels"][9]["muted"], 3);
  EXPECT_EQ(json["channels"][15]["map"], nlohmann::ordered_json::object());
  EXPECT_EQ(json["channels"][15]["collision_details"], nlohmann::ordered_json::array());
}

// The line as nlohmann-json prints a document of the same values, built
// value by value: the writer must give exactly these bytes.
std::string DocumentDump(const std::string& file, const ConversionReport& report) {
  nlohmann::ordered_json json;
  json["file"] = file;
  json["stopped"] = report.stop ? nlohmann::ordered_json(StopMessage(*report.stop)) : nullptr;
  json["stop_reason"] = report.stop ? nlohmann::ordered_json(StopCode(*report.stop)) : nullptr;
  json["stopped_at"] = report.stoppedAt ? nlohmann::ordered_json(*report.stoppedAt) : nullptr;
  json["channels"] = nlohmann::ordered_json::array();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelReport& channel = report.channels[ch];
    nlohmann::ordered_json c;
    c["channel"] = ch + 1;
    for (const ReportColumn& column : kReportColumns) c[column.jsonKey] = column.value(channel);
    c["map"] = nlohmann::ordered_json::object();
    for (size_t key = 0; key < channel.map.size(); ++key) {
      if (channel.map[key]) c["map"][std::to_string(key)] = *channel.map[key];
    }
    c["collision_details"] = nlohmann::ordered_json::array();
    for (const CollisionDetail& d : channel.details) {
      c["collision_details"].push_back(nlohmann::ordered_json{
          {"track", d.track}, {"tick", d.tick}, {"offset", d.offset}, {"input_notes", d.inputKeys}, {"output_note", d.outputKey}});
    }
    json["channels"].push_back(c);
  }
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(ReportJson, TheSameBytesAsTheLibraryPrintsTheDocument) {
  ConversionReport full = SampleReport();
  full.stop = StopReason::kRunningStatus;
  full.stoppedAt = UINT64_MAX;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelReport& channel = full.channels[ch];
    channel.notes = UINT64_MAX - ch;
    channel.collisions = uint64_t{1} << ch;
    channel.registerOctaves = -ch;  // the one count that can be below 0
    for (int key = 0; key < kNoteByteCount; key += 1 + ch) channel.map[key] = static_cast<uint8_t>(127 - key / 2);
    for (int i = 0; i < ch; ++i) {
      channel.details.push_back({static_cast<uint16_t>(65535 - i), UINT64_MAX - static_cast<uint64_t>(i),
                                 uint64_t{1} << (40 + i), std::vector<uint8_t>(static_cast<size_t>(i), 255), 0});
    }
  }
  ConversionReport unopened;
  unopened.stop = StopReason::kCannotOpenInput;
  const std::string notUtf8 = "a\xff\xfe.mid";
  const std::vector<std::pair<std::string, ConversionReport>> cases = {
      {"曲/a.mid", SampleReport()},
      {"a.mid", ConversionReport{}},
      {"\"quoted\" \\ back\tslash\n\x01.mid", full},
      {notUtf8, unopened},
      {"", full},
  };
  for (const auto& [file, report] : cases) EXPECT_EQ(ReportJson(file, report), DocumentDump(file, report)) << file;
}

TEST(ReportJson, AFileReadToTheEndHasNullStops) {
  const auto json = nlohmann::json::parse(ReportJson("a.mid", ConversionReport{}));
  EXPECT_TRUE(json["stopped"].is_null());
  EXPECT_TRUE(json["stop_reason"].is_null());
  EXPECT_TRUE(json["stopped_at"].is_null());
}

TEST(ReportTotals, CountCollisionsClampedNotesAndTheFilesWithAny) {
  ReportTotals totals;
  totals.Add(SampleReport());
  totals.Add(ConversionReport{});
  totals.Add(SampleReport());
  EXPECT_EQ(totals.SummaryPart(), "、衝突 2 件 (2 ファイル)、0〜127 に制限 2 件 (2 ファイル)");
}

}  // namespace
}  // namespace varnel::cli
