/*
 * Prints a ConversionReport in two forms. ReportText builds lines for a terminal: the stop if
 * there was one, a table of the channels that have notes, then the places of collisions.
 * ReportJson puts one object on a single line without a closing newline, and includes the channels
 * and columns that the table leaves out. Both take their figures from kReportColumns, so a column
 * added there reaches the JSON, and the table where Shows allows it.
 */
#include "cli/ReportPrint.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace varnel::cli {
namespace {

// Terminal columns a text takes: two for a Japanese character (the only
// characters of three bytes or more in the table), one for any other.
size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    // The lead byte tells how many bytes the character has, and `i` then jumps over the rest, so
    // the text has to be valid UTF-8. "出力" is 6 bytes, read as two characters of 3, and gives a
    // width of 4.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

void AppendPadded(std::string& out, const std::string& cell, size_t width, bool alignRight) {
  // The std::min stops the unsigned subtraction from wrapping when a cell is wider than its
  // column; such a cell gets no padding. "Ch1" in a width of 4 gets one space.
  const std::string padding(width - std::min(width, DisplayWidth(cell)), ' ');
  out += alignRight ? padding + cell : cell + padding;
}

std::string ChannelLabel(int channel) { return "Ch" + std::to_string(channel + 1); }

std::string StopLine(const ConversionReport& report) {
  // Needs report.stop to be set, which ReportText checks before it calls.
  const std::string message = StopMessage(*report.stop);
  if (!report.stoppedAt) return "読み込めません: " + message + "\n";
  return "読み込みは " + std::to_string(*report.stoppedAt) + " バイトで止まりました: " + message +
         " (そこまでのノートを数えています)\n";
}

std::string Table(const ConversionReport& report) {
  std::vector<int> rows;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (report.channels[ch].notes > 0) rows.push_back(ch);
  }
  if (rows.empty()) return "ノートはありません\n";
  std::vector<const ReportColumn*> columns;
  for (const ReportColumn& column : kReportColumns) {
    if (report.Shows(column)) columns.push_back(&column);
  }
  std::vector<size_t> widths;
  for (const ReportColumn* column : columns) {
    // The heading is measured by DisplayWidth because it can hold wide characters; for the digits
    // of a value size() already equals the columns taken. The widest of them sets the column.
    size_t width = DisplayWidth(column->heading);
    for (const int ch : rows) width = std::max(width, std::to_string(column->value(report.channels[ch])).size());
    widths.push_back(width);
  }
  const size_t labelWidth = 4;  // "Ch16"
  std::string out;
  AppendPadded(out, "CH", labelWidth, false);
  for (size_t c = 0; c < columns.size(); ++c) AppendPadded(out.append("  "), columns[c]->heading, widths[c], true);
  out += '\n';
  for (const int ch : rows) {
    AppendPadded(out, ChannelLabel(ch), labelWidth, false);
    for (size_t c = 0; c < columns.size(); ++c) {
      AppendPadded(out.append("  "), std::to_string(columns[c]->value(report.channels[ch])), widths[c], true);
    }
    out += '\n';
  }
  return out;
}

std::string KeyList(const std::vector<uint8_t>& keys) {
  std::string out;
  for (const uint8_t key : keys) out.append(out.empty() ? "" : " ").append(std::to_string(key));
  return out;
}

std::string Collisions(const ConversionReport& report) {
  std::string out;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    for (const CollisionDetail& d : report.channels[ch].details) {
      out += ChannelLabel(ch) + "  トラック " + std::to_string(d.track) + "  tick " + std::to_string(d.tick) + "  位置 " +
             std::to_string(d.offset) + ": 入力 " + KeyList(d.inputKeys) + " → 出力 " +
             std::to_string(d.outputKey) + "\n";
    }
  }
  // Without details there is no text at all, so the heading does not stand over an empty list.
  if (out.empty()) return out;
  return "衝突の場所 (チャンネルごとに最初の " + std::to_string(ChannelReport::kMostDetails) + " 件まで):\n" + out;
}

nlohmann::ordered_json ChannelJson(int ch, const ChannelReport& channel) {
  nlohmann::ordered_json json;
  json["channel"] = ch + 1;
  for (const ReportColumn& column : kReportColumns) json[column.jsonKey] = column.value(channel);
  // Starting from an empty object makes a channel without mapped keys give {} and not null. A key
  // 60 mapped to 72 appears as "60": 72, and unmapped keys are left out. The array of details
  // below is set up first for the same reason.
  json["map"] = nlohmann::ordered_json::object();
  for (size_t key = 0; key < channel.map.size(); ++key) {
    if (channel.map[key]) json["map"][std::to_string(key)] = *channel.map[key];
  }
  json["collision_details"] = nlohmann::ordered_json::array();
  for (const CollisionDetail& d : channel.details) {
    json["collision_details"].push_back(nlohmann::ordered_json{{"track", d.track},
                                                               {"tick", d.tick},
                                                               {"offset", d.offset},
                                                               {"input_notes", d.inputKeys},
                                                               {"output_note", d.outputKey}});
  }
  return json;
}

}  // namespace

std::string ReportText(const ConversionReport& report) {
  std::string out = "レポート\n";
  if (report.stop) out += StopLine(report);
  return out + Table(report) + Collisions(report);
}

std::string ReportJson(const std::string& file, const ConversionReport& report) {
  nlohmann::ordered_json json;
  json["file"] = file;
  // The stop keys stay when there was no stop, with null as their value, so a reader can count on
  // finding them.
  json["stopped"] = report.stop ? nlohmann::ordered_json(StopMessage(*report.stop)) : nullptr;
  json["stop_reason"] = report.stop ? nlohmann::ordered_json(StopCode(*report.stop)) : nullptr;
  json["stopped_at"] = report.stoppedAt ? nlohmann::ordered_json(*report.stoppedAt) : nullptr;
  json["channels"] = nlohmann::ordered_json::array();
  for (int ch = 0; ch < kChannelCount; ++ch) json["channels"].push_back(ChannelJson(ch, report.channels[ch]));
  // A path that is not UTF-8 is written with U+FFFD for the bytes it cannot take.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace varnel::cli
