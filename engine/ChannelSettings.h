// What a conversion is told to do, and the one rule that changes notes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/ConversionLog.h"

namespace varnel {

inline constexpr int kChannelCount = 16;
inline constexpr int kPitchClassCount = 12;

// Pitch-class names, C first, as the headless converter spells them.
inline constexpr std::array<const char*, kPitchClassCount> kPitchClassNames = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Settings captured at the start of one conversion. Indexed by channel
// (0..15, the low nibble of a channel message's status byte) or by pitch
// class (0..11, C first).
struct TChannelSettings {
  std::array<double, kChannelCount> Slope{};
  std::array<double, kChannelCount> Base{};
  std::array<int32_t, kPitchClassCount> PitchShift{};
  std::array<uint8_t, kChannelCount> Mute{};
  std::array<uint8_t, kChannelCount> ShiftOn{};
};

// The settings dialog's fields as the user left them: 44 texts (16 slopes,
// 16 bases, 12 shifts) and 32 check states (16 mutes, 16 shift switches),
// in that order, and the 16 memos. A conversion reads the texts and the
// check states; the memos travel with them in settings files.
struct SettingsFields {
  static constexpr int kTextCount = 2 * kChannelCount + kPitchClassCount;
  static constexpr int kCheckCount = 2 * kChannelCount;
  static constexpr int kFirstBase = kChannelCount;
  static constexpr int kFirstShift = 2 * kChannelCount;
  static constexpr int kFirstShiftOn = kChannelCount;

  std::array<std::string, kTextCount> texts;
  std::array<bool, kCheckCount> checks{};
  // "ランニングステータスを読む": read events that share the previous status byte.
  bool readRunningStatus = false;
  // Free text per channel (an instrument's name); no conversion reads it.
  std::array<std::string, kChannelCount> memos;

  // The dialog's fields as they are when the program starts.
  static SettingsFields Defaults();
};

// Converts the fields in their order; the first one that does not hold a
// number raises ConversionError naming that field, and nothing after it is
// looked at.
TChannelSettings ReadSettings(const SettingsFields& fields);

// Appends the 16 lines that report the settings at the start of a
// conversion's log, one per channel.
void EchoSettings(const TChannelSettings& settings, ConversionLog& log);

struct NoteBytes {
  uint8_t note;
  uint8_t velocity;
};

// Maps the two data bytes of a note-on or note-off event on channel
// `channel` through the channel's line, shift and mute.
NoteBytes RemapNote(const TChannelSettings& settings, int channel, uint8_t note, uint8_t velocity);

// The note rule of `channel` before its result is limited to 0..127: the
// line, truncated toward zero, plus the pitch-class shift where it is on.
// RemapNote gives this value limited to 0..127; a report tells from it which
// notes were clamped.
int64_t NoteBeforeLimit(const TChannelSettings& settings, int channel, uint8_t note);

}  // namespace varnel
