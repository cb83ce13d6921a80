#include "cli/ReportPrint.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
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
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

void AppendPadded(std::string& out, const std::string& cell, size_t width, bool alignRight) {
  const std::string padding(width - std::min(width, DisplayWidth(cell)), ' ');
  out += alignRight ? padding + cell : cell + padding;
}

std::string ChannelLabel(int channel) { return "Ch" + std::to_string(channel + 1); }

std::string StopLine(const ConversionReport& report) {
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
  if (out.empty()) return out;
  return "衝突の場所 (チャンネルごとに最初の " + std::to_string(ChannelReport::kMostDetails) + " 件まで):\n" + out;
}

// One line of JSON of the report's fixed shape, written as it goes: a
// batch writes one for each file, and building a document of every value
// first and then printing it took longer than reading most files. Strings
// (the file's path, the stop's message and code) are put in JSON by
// nlohmann-json, which escapes them and replaces bytes that are not UTF-8;
// keys are the report's own ASCII names and the rest are numbers.
class JsonLine {
 public:
  // `key` with a comma before it unless `first`.
  JsonLine& Key(std::string_view key, bool first = false) {
    if (!first) out_ += ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
    return *this;
  }
  template <typename Integer>
  JsonLine& Number(Integer value) {
    char digits[24];
    out_.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
    return *this;
  }
  JsonLine& String(const std::string& text) {
    out_ += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return *this;
  }
  JsonLine& Null() {
    out_ += "null";
    return *this;
  }
  JsonLine& Raw(char c) {
    out_ += c;
    return *this;
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

void ChannelJson(JsonLine& json, int ch, const ChannelReport& channel) {
  json.Raw('{').Key("channel", true).Number(ch + 1);
  for (const ReportColumn& column : kReportColumns) json.Key(column.jsonKey).Number(column.value(channel));
  json.Key("map").Raw('{');
  bool first = true;
  for (size_t key = 0; key < channel.map.size(); ++key) {
    if (!channel.map[key]) continue;
    char name[4];
    json.Key(std::string_view(name, std::to_chars(std::begin(name), std::end(name), key).ptr), first)
        .Number(*channel.map[key]);
    first = false;
  }
  json.Raw('}').Key("collision_details").Raw('[');
  for (size_t i = 0; i < channel.details.size(); ++i) {
    const CollisionDetail& d = channel.details[i];
    if (i > 0) json.Raw(',');
    json.Raw('{').Key("track", true).Number(d.track).Key("tick").Number(d.tick).Key("offset").Number(d.offset);
    json.Key("input_notes").Raw('[');
    for (size_t k = 0; k < d.inputKeys.size(); ++k) {
      if (k > 0) json.Raw(',');
      json.Number(d.inputKeys[k]);
    }
    json.Raw(']').Key("output_note").Number(d.outputKey).Raw('}');
  }
  json.Raw(']').Raw('}');
}

}  // namespace

std::string ReportText(const ConversionReport& report) {
  std::string out = "レポート\n";
  if (report.stop) out += StopLine(report);
  return out + Table(report) + Collisions(report);
}

std::string ReportJson(const std::string& file, const ConversionReport& report) {
  JsonLine json;
  json.Raw('{').Key("file", true).String(file);
  json.Key("stopped");
  report.stop ? json.String(StopMessage(*report.stop)) : json.Null();
  json.Key("stop_reason");
  report.stop ? json.String(StopCode(*report.stop)) : json.Null();
  json.Key("stopped_at");
  report.stoppedAt ? json.Number(*report.stoppedAt) : json.Null();
  json.Key("channels").Raw('[');
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (ch > 0) json.Raw(',');
    ChannelJson(json, ch, report.channels[ch]);
  }
  json.Raw(']').Raw('}');
  return json.Take();
}

}  // namespace varnel::cli
