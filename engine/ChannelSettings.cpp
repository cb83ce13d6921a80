#include "engine/ChannelSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/NumberText.h"

namespace varnel {
namespace {

std::string FieldName(int textIndex) {
  if (textIndex < SettingsFields::kFirstBase) return "Ch" + std::to_string(textIndex + 1) + " の 傾き";
  if (textIndex < SettingsFields::kFirstShift) {
    return "Ch" + std::to_string(textIndex - SettingsFields::kFirstBase + 1) + " の 基準";
  }
  return std::string("シフト ") + kPitchClassNames[textIndex - SettingsFields::kFirstShift];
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

int PitchClass(int64_t note) { return static_cast<int>(((note % 12) + 12) % 12); }

}  // namespace

SettingsFields SettingsFields::Defaults() {
  SettingsFields fields;
  for (int i = 0; i < kTextCount; ++i) {
    fields.texts[i] = i < kFirstBase ? "1" : i < kFirstShift ? "60" : "0";
  }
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
  for (int ch = 0; ch < kChannelCount; ++ch) settings.Slope[ch] = ConvertField(fields, ch, StrToFloat);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Base[ch] = ConvertField(fields, SettingsFields::kFirstBase + ch, StrToFloat);
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    settings.PitchShift[pc] = ConvertField(fields, SettingsFields::kFirstShift + pc, StrToInt);
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Mute[ch] = fields.checks[ch] ? 1 : 0;
    settings.ShiftOn[ch] = fields.checks[SettingsFields::kFirstShiftOn + ch] ? 1 : 0;
  }
  return settings;
}

void EchoSettings(const TChannelSettings& settings, ConversionLog& log) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    char channel[16];
    std::snprintf(channel, sizeof channel, "ch%2d", ch);
    log.LogAppend(std::string(channel) + "設定＝" + FixedTwoPlaces(settings.Slope[ch]) + "," +
                  FixedTwoPlaces(settings.Base[ch]) + "," + std::to_string(settings.Mute[ch]));
  }
}

int64_t NoteBeforeLimit(const TChannelSettings& settings, int channel, uint8_t note) {
  const long double slope = settings.Slope[channel];
  const long double base = settings.Base[channel];
  const long double x = static_cast<long double>(note) * slope + (1.0L - slope) * base;
  int64_t n = static_cast<int64_t>(std::clamp(x, -kLineLimit, kLineLimit));  // truncates toward zero
  if (settings.ShiftOn[channel]) n += settings.PitchShift[PitchClass(n)];
  return n;
}

NoteBytes RemapNote(const TChannelSettings& settings, int channel, uint8_t note, uint8_t velocity) {
  return {static_cast<uint8_t>(std::clamp<int64_t>(NoteBeforeLimit(settings, channel, note), 0, 127)),
          settings.Mute[channel] ? uint8_t{0} : velocity};
}

}  // namespace varnel
