#include "engine/ChannelSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/NumberText.h"

namespace varnel {
namespace {

std::string FieldName(int textIndex) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (textIndex == SettingsFields::SlopeField(ch)) return "Ch" + std::to_string(ch + 1) + " の 傾き";
    if (textIndex == SettingsFields::BaseField(ch)) return "Ch" + std::to_string(ch + 1) + " の 基準";
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    if (textIndex == SettingsFields::ShiftField(pc)) return std::string("シフト ") + kPitchClassNames[pc];
  }
  return {};
}

// Runs one field's conversion; a failure names the field.
template <typename Convert>
auto ConvertField(const SettingsFields& fields, int textIndex, Convert convert) {
  try {
    return convert(fields.texts[textIndex]);
  } catch (const ConversionError& error) {
    throw ConversionError("設定の " + FieldName(textIndex) + ": " + error.what());
  }
}

// "%3.2f" without the C library, whose decimal mark follows the locale.
std::string FixedTwoPlaces(double value) {
  char buffer[400];  // enough for the widest finite double in fixed notation
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// Keeps x well inside 64-bit integers before truncation, so that absurd
// settings still truncate and add shifts without overflow.
constexpr long double kLineLimit = 1e15L;

}  // namespace

SettingsFields SettingsFields::Defaults() {
  SettingsFields fields;
  // Copies of whole strings: assigning the literals here makes GCC 12 at -O3
  // warn falsely that a copy overlaps itself (GCC bug 105329).
  const std::string slope = "1", base = "60", shift = "0";
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fields.SlopeText(ch) = slope;
    fields.BaseText(ch) = base;
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) fields.ShiftText(pc) = shift;
  // The dialog's memos: Ch10, the drums of General MIDI, has its own, and the
  // others count the melodic channels.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    constexpr int kDrums = 9;
    fields.memos[ch] = ch == kDrums ? "dram" : "inst" + std::to_string(ch < kDrums ? ch + 1 : ch);
  }
  return fields;
}

TChannelSettings ReadSettings(const SettingsFields& fields) {
  TChannelSettings settings;
  for (int ch = 0; ch < kChannelCount; ++ch) settings.Slope[ch] = ConvertField(fields, SettingsFields::SlopeField(ch), StrToFloat);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Base[ch] = ConvertField(fields, SettingsFields::BaseField(ch), StrToFloat);
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    settings.PitchShift[pc] = ConvertField(fields, SettingsFields::ShiftField(pc), StrToInt);
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Mute[ch] = fields.Mute(ch) ? 1 : 0;
    settings.ShiftOn[ch] = fields.ShiftOn(ch) ? 1 : 0;
    const ChannelRepairs& repairs = fields.repairs[ch];
    if (repairs.low > repairs.high || repairs.high > 127) {
      throw ConversionError("設定の Ch" + std::to_string(ch + 1) + " の 音域: " + std::to_string(repairs.low) + "〜" +
                            std::to_string(repairs.high) + " は 0〜127 で下限が上限以下の範囲ではありません");
    }
    settings.Repairs[ch] = repairs;
  }
  settings.ChannelShift = fields.channelShifts;
  settings.Scales = fields.scales;
  settings.TargetScales = fields.targetScales;
  return settings;
}

bool TChannelSettings::AnyRepairs() const {
  return std::any_of(Repairs.begin(), Repairs.end(), [](const ChannelRepairs& r) { return !r.IsDefault(); });
}

bool TChannelSettings::AnyScale() const {
  return std::any_of(Scales.begin(), Scales.end(), [](const std::optional<Scale>& scale) { return scale.has_value(); });
}

bool TChannelSettings::EveryRangeWhole() const {
  const ChannelRepairs whole;
  return std::all_of(Repairs.begin(), Repairs.end(),
                     [&](const ChannelRepairs& r) { return r.low == whole.low && r.high == whole.high; });
}

void EchoSettings(const TChannelSettings& settings, ConversionLog& log) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    char channel[16];
    std::snprintf(channel, sizeof channel, "ch%2d", ch);
    log.LogAppend(std::string(channel) + "設定＝" + FixedTwoPlaces(settings.Slope[ch]) + "," +
                  FixedTwoPlaces(settings.Base[ch]) + "," + std::to_string(settings.Mute[ch]));
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (settings.ChannelShift[ch]) log.LogAppend(ChannelShiftLine(ch, *settings.ChannelShift[ch]));
  }
}

std::string ChannelShiftLine(int channel, const PitchShifts& shifts) {
  char line[32];
  std::snprintf(line, sizeof line, "ch%2d独自シフト＝", channel);
  std::string text = line;
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    text.append(pc == 0 ? "" : ",").append(kPitchClassNames[pc]).append(":").append(std::to_string(shifts[pc]));
  }
  return text;
}

int64_t NoteBeforeLimit(const TChannelSettings& settings, int channel, uint8_t note) {
  const long double slope = settings.Slope[channel];
  const long double base = settings.Base[channel];
  const long double x = static_cast<long double>(note) * slope + (1.0L - slope) * base;
  int64_t n = static_cast<int64_t>(std::clamp(x, -kLineLimit, kLineLimit));  // truncates toward zero
  if (settings.ShiftOn[channel]) n += settings.ShiftsOf(channel)[PitchClassOf(n)];
  return n;
}

NoteResult RangeStep(int64_t value, const ChannelRepairs& repairs) {
  const int64_t low = repairs.low;
  const int64_t high = repairs.high;
  if (value >= low && value <= high) return {static_cast<uint8_t>(value)};
  const bool below = value < low;
  if (repairs.outOfRange == OutOfRange::kFold) {
    // The fewest octaves that reach the near end, counted without a loop:
    // the value may lie far out (absurd settings reach 10^15).
    const int64_t distance = below ? low - value : value - high;
    const int64_t octaves = (distance + 11) / 12;
    const int64_t folded = below ? value + 12 * octaves : value - 12 * octaves;
    if (folded >= low && folded <= high) return {static_cast<uint8_t>(folded), Clamp::kNone, true};
  }
  return below ? NoteResult{static_cast<uint8_t>(low), Clamp::kLow} : NoteResult{static_cast<uint8_t>(high), Clamp::kHigh};
}

NoteResult ApplyNoteRule(const TChannelSettings& settings, int channel, uint8_t note) {
  return RangeStep(NoteBeforeLimit(settings, channel, note) + 12 * settings.RegisterOctaves[channel],
                   settings.Repairs[channel]);
}

int64_t RegisterOctaves(__int128 inputs, __int128 results, uint64_t count) {
  if (count == 0) return 0;
  // k is the nearest whole number to (inputs - results) / (12 count): the
  // quotient truncated toward zero, one further out where the remainder is
  // more than half (exactly half is a tie, which goes to the smaller |k|).
  const __int128 difference = inputs - results;
  const __int128 divisor = static_cast<__int128>(count) * 12;
  __int128 octaves = difference / divisor;
  const __int128 remainder = difference % divisor;
  const __int128 twiceRemainder = remainder < 0 ? -2 * remainder : 2 * remainder;
  if (twiceRemainder > divisor) octaves += difference < 0 ? -1 : 1;
  return static_cast<int64_t>(octaves);
}

NoteBytes RemapNote(const TChannelSettings& settings, int channel, uint8_t note, uint8_t velocity) {
  return {ApplyNoteRule(settings, channel, note).note, settings.Mute[channel] ? uint8_t{0} : velocity};
}

}  // namespace varnel
