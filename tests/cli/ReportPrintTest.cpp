// The report as the converter prints it: the Japanese table and the JSON.
#include "cli/ReportPrint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Batch.h"

namespace varnel::cli {
namespace {

// Ch1 with a collision and a clamped note, Ch10 muted; the file stopped.
ConversionReport SampleReport() {
  ConversionReport report;
  report.stop = StopReason::kTruncated;
  report.stoppedAt = 1234;
  // Channels are indexed from 0 here and printed from 1, so index 0 is Ch1 and index 9 is Ch10.
  // The counts are set by hand: the printers only have to show them, and no song stands behind
  // them.
  ChannelReport& ch1 = report.channels[0];
  ch1.notes = 12;
  ch1.changed = 6;
  ch1.clampedHigh = 1;
  ch1.collisions = 1;
  ch1.inputOverlaps = 2;
  // Keys 60 and 61 both give 60, which is the collision recorded in the details below.
  ch1.map[60] = 60;
  ch1.map[61] = 60;
  // In order: track, tick, byte offset, the input notes, the output note they share.
  ch1.details.push_back({1, 480, 345, {60, 61}, 60});
  ChannelReport& ch10 = report.channels[9];
  ch10.notes = 3;
  ch10.muted = 3;
  ch10.map[38] = 38;
  return report;
}

TEST(ReportText, OneRowPerChannelWithNotesThenTheCollisions) {
  // Columns line up by display width, a Japanese character taking two cells: "ノート" ends at cell
  // 12, as does the 12 below it. The fourteen channels with no notes get no row.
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
  // With both stop fields empty, the line about the stopped read disappears from the text.
  report.stop.reset();
  report.stoppedAt.reset();
  // This flag brings in the four extra columns, for every row: Ch10 shows zeros there although
  // none of its repair fields is set.
  report.repairs = true;
  report.channels[0].folded = 4;
  report.channels[0].registerOctaves = -1;
  report.channels[0].collisionsRepaired = 1;
  EXPECT_EQ(ReportText(report),
            "レポート\n"
            "CH    ノート  変更  下限で制限  上限で制限  ミュート  衝突  入力の重なり  折り返し  オクターブ  修復  修復後の衝突\n"
            "Ch1       12     6           0           1         0     1             2         4          -1     1             0\n"
            "Ch10       3     0           0           0         3     0             0         0           0     0             0\n"
            "衝突の場所 (チャンネルごとに最初の 20 件まで):\n"
            "Ch1  トラック 1  tick 480  位置 345: 入力 60 61 → 出力 60\n");
  // The JSON carries these keys whether repairs are asked for or not; the key list in
  // ExactlyTheKeysInTheirOrder comes from a report without them.
  const auto json = nlohmann::json::parse(ReportJson("a.mid", report));
  EXPECT_EQ(json["channels"][0]["folded"], 4);
  EXPECT_EQ(json["channels"][0]["register_octaves"], -1);
  EXPECT_EQ(json["channels"][0]["collisions_repaired"], 1);
  EXPECT_EQ(json["channels"][0]["collisions_after"], 0);
}

TEST(ReportText, AFileWithoutNotesOrThatCannotBeOpened) {
  EXPECT_EQ(ReportText(ConversionReport{}), "レポート\nノートはありません\n");
  ConversionReport missing;
  // No stoppedAt goes with this reason, so the line names no byte position.
  missing.stop = StopReason::kCannotOpenInput;
  EXPECT_EQ(ReportText(missing), "レポート\n読み込めません: ファイルをOPENできません\nノートはありません\n");
}

TEST(ReportJson, ExactlyTheKeysInTheirOrder) {
  const std::string line = ReportJson("曲/a.mid", SampleReport());
  // A batch prints one object per line, so a line break inside a report would split it.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // ordered_json keeps the keys as they were written; plain json would sort them and hide a
  // changed order.
  const auto json = nlohmann::ordered_json::parse(line);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "stopped", "stop_reason", "stopped_at", "channels"}));
  EXPECT_EQ(json["file"], "曲/a.mid");
  EXPECT_EQ(json["stopped"], "データーが途中までしかありません");
  EXPECT_EQ(json["stop_reason"], "truncated");
  EXPECT_EQ(json["stopped_at"], 1234);
  // All 16 channels appear, unlike in the table, and the indexing up to 15 below depends on it.
  ASSERT_EQ(json["channels"].size(), 16u);

  const auto& ch1 = json["channels"][0];
  keys.clear();
  for (const auto& item : ch1.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"channel", "notes", "changed", "clamped_low", "clamped_high", "muted",
                                            "collisions", "input_overlaps", "folded", "register_octaves",
                                            "collisions_repaired", "collisions_after", "out_of_scale_before",
                                            "out_of_scale_after", "map", "collision_details"}));
  EXPECT_EQ(ch1["channel"], 1);
  EXPECT_EQ(ch1["notes"], 12);
  EXPECT_EQ(ch1["clamped_high"], 1);
  EXPECT_EQ(ch1["input_overlaps"], 2);
  // JSON object keys are strings, so input notes become decimal text while output notes stay
  // numbers.
  EXPECT_EQ(ch1["map"], (nlohmann::ordered_json{{"60", 60}, {"61", 60}}));
  EXPECT_EQ(ch1["collision_details"],
            nlohmann::ordered_json::parse(
                R"([{"track": 1, "tick": 480, "offset": 345, "input_notes": [60, 61], "output_note": 60}])"));
  EXPECT_EQ(json["channels"][9]["channel"], 10);
  EXPECT_EQ(json["channels"][9]["muted"], 3);
  // A channel without notes has an empty object and an empty array here, not null.
  EXPECT_EQ(json["channels"][15]["map"], nlohmann::ordered_json::object());
  EXPECT_EQ(json["channels"][15]["collision_details"], nlohmann::ordered_json::array());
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
  // A report without collisions or clamped notes raises neither file count: 1 + 0 + 1 gives 2
  // collisions in 2 files, not 3.
  totals.Add(ConversionReport{});
  totals.Add(SampleReport());
  EXPECT_EQ(totals.SummaryPart(), "、衝突 2 件 (2 ファイル)、0〜127 に制限 2 件 (2 ファイル)");
}

// Notes limited to a narrower range are not limited to 0..127.
TEST(ReportTotals, NameTheRangeWhereAChannelHasItsOwn) {
  TChannelSettings settings = ReadSettings(SettingsFields::Defaults());
  EXPECT_TRUE(settings.EveryRangeWhole());
  // Folding and keeping the register leave the range at 0..127; only a moved bound narrows it, and
  // one channel, here the last, is enough.
  settings.Repairs[15].outOfRange = OutOfRange::kFold;
  settings.Repairs[15].keepRegister = true;
  EXPECT_TRUE(settings.EveryRangeWhole());
  settings.Repairs[15].high = 126;
  EXPECT_FALSE(settings.EveryRangeWhole());

  // The flag changes only the wording, from "0〜127 に制限" to "音域に制限"; the counting stays the same.
  ReportTotals totals(settings.EveryRangeWhole());
  totals.Add(SampleReport());
  EXPECT_EQ(totals.SummaryPart(), "、衝突 1 件 (1 ファイル)、音域に制限 1 件 (1 ファイル)");
}

}  // namespace
}  // namespace varnel::cli
