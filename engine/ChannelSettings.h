// What a conversion is told to do, and the one rule that changes notes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/ChoiceWords.h"
#include "engine/ConversionLog.h"
#include "engine/NoteNames.h"
#include "engine/Scale.h"

namespace varnel {

inline constexpr int kChannelCount = 16;

// Semitones added to a note of each pitch class (C first) where a channel's
// shift is on.
using PitchShifts = std::array<int32_t, kPitchClassCount>;

// What the range step does with a result outside a channel's range.
enum class OutOfRange : uint8_t {
  kClamp,  // limited to the range's ends
  kFold,   // moved by whole octaves into the range
};
inline constexpr ChoiceWords<OutOfRange, 2> kOutOfRangeWords = {{
    {OutOfRange::kClamp, "clamp", "制限"},
    {OutOfRange::kFold, "fold", "オクターブで戻す"},
}};
static_assert(InEnumerationOrder(kOutOfRangeWords));

// What is done where a note starts on an output key that sounds already
// from another input key (a collision, as the report counts them).
enum class CollisionRepair : uint8_t {
  kKeep,     // left as it is
  kShorten,  // the sounding notes are ended just before it
  kMerge,    // it is left out, and so is the next note-off on its key
};
inline constexpr ChoiceWords<CollisionRepair, 3> kCollisionWords = {{
    {CollisionRepair::kKeep, "keep", "そのまま"},
    {CollisionRepair::kShorten, "shorten", "前の音を切る"},
    {CollisionRepair::kMerge, "merge", "まとめる"},
}};
static_assert(InEnumerationOrder(kCollisionWords));

// A channel's range and repairs. Their defaults leave the conversion exactly
// as it always was: the range 0..127 with clamping, no register kept, and
// collisions kept.
struct ChannelRepairs {
  uint8_t low = 0;
  uint8_t high = 127;
  OutOfRange outOfRange = OutOfRange::kClamp;
  bool keepRegister = false;
  CollisionRepair collisions = CollisionRepair::kKeep;

  bool operator==(const ChannelRepairs&) const = default;
  bool IsDefault() const { return *this == ChannelRepairs{}; }
};

// Settings captured at the start of one conversion. Indexed by channel
// (0..15, the low nibble of a channel message's status byte) or by pitch
// class (0..11, C first).
struct TChannelSettings {
  std::array<double, kChannelCount> Slope{};
  std::array<double, kChannelCount> Base{};
  PitchShifts PitchShift{};
  std::array<uint8_t, kChannelCount> Mute{};
  std::array<uint8_t, kChannelCount> ShiftOn{};
  std::array<ChannelRepairs, kChannelCount> Repairs{};
  // Whole octaves added to each channel's results before the range step:
  // found by reading the file where the channel keeps its register (see
  // RegisterOctaves), 0 elsewhere.
  std::array<int64_t, kChannelCount> RegisterOctaves{};
  // A channel's own shift table, in place of PitchShift where its shift is
  // on; none for a channel that uses the shared table.
  std::array<std::optional<PitchShifts>, kChannelCount> ChannelShift{};
  // The scale a channel declares, and the scale its notes are meant to end
  // in (its own when it names no other); none where it declares none.
  std::array<std::optional<Scale>, kChannelCount> Scales{};
  std::array<std::optional<Scale>, kChannelCount> TargetScales{};

  // The scale `channel`'s notes are meant to end in: its target scale, or
  // its own where it names none.
  const std::optional<Scale>& TargetScaleOf(int channel) const {
    return TargetScales[channel] ? TargetScales[channel] : Scales[channel];
  }
  // The table that shifts `channel`'s notes where its shift is on.
  const PitchShifts& ShiftsOf(int channel) const {
    return ChannelShift[channel] ? *ChannelShift[channel] : PitchShift;
  }
  // Some channel declares a scale.
  bool AnyScale() const;

  // Any channel's range or repairs differ from the defaults.
  bool AnyRepairs() const;
  // Every channel's range is the whole 0..127.
  bool EveryRangeWhole() const;
};

// The settings dialog's fields as the user left them: 44 texts (16 slopes,
// 16 bases, 12 shifts) and 32 check states (16 mutes, 16 shift switches),
// in that order, and the 16 memos. A conversion reads the texts and the
// check states; the memos travel with them in settings files. The flat
// arrays follow the dialog's fields (text k is Edit k + 1, check k is
// CheckBox k + 1); everything else reaches a field by what it is.
struct SettingsFields {
  static constexpr int kTextCount = 2 * kChannelCount + kPitchClassCount;
  static constexpr int kCheckCount = 2 * kChannelCount;

  // Where each field is among `texts` and `checks`.
  static constexpr int SlopeField(int channel) { return channel; }
  static constexpr int BaseField(int channel) { return kChannelCount + channel; }
  static constexpr int ShiftField(int pitchClass) { return 2 * kChannelCount + pitchClass; }
  static constexpr int MuteField(int channel) { return channel; }
  static constexpr int ShiftOnField(int channel) { return kChannelCount + channel; }

  std::array<std::string, kTextCount> texts;
  std::array<bool, kCheckCount> checks{};
  // "ランニングステータスを読む": read events that share the previous status byte.
  bool readRunningStatus = false;
  // Each channel's range and repairs, chosen from fixed values (a range's
  // ends are checked where they are read: low must not be above high).
  std::array<ChannelRepairs, kChannelCount> repairs{};
  // Free text per channel (an instrument's name); no conversion reads it.
  std::array<std::string, kChannelCount> memos;
  // A channel's own shift table (the scale transforms write one); none
  // where the channel uses the shared table, as every channel does unless
  // a settings file, an option or the scale dialog gives it one.
  std::array<std::optional<PitchShifts>, kChannelCount> channelShifts{};
  // The scale a channel declares and, for a change of scale, the one it
  // aims at (none: its own).
  std::array<std::optional<Scale>, kChannelCount> scales{};
  std::array<std::optional<Scale>, kChannelCount> targetScales{};

  std::string& SlopeText(int channel) { return texts[SlopeField(channel)]; }
  const std::string& SlopeText(int channel) const { return texts[SlopeField(channel)]; }
  std::string& BaseText(int channel) { return texts[BaseField(channel)]; }
  const std::string& BaseText(int channel) const { return texts[BaseField(channel)]; }
  std::string& ShiftText(int pitchClass) { return texts[ShiftField(pitchClass)]; }
  const std::string& ShiftText(int pitchClass) const { return texts[ShiftField(pitchClass)]; }
  bool& Mute(int channel) { return checks[MuteField(channel)]; }
  bool Mute(int channel) const { return checks[MuteField(channel)]; }
  bool& ShiftOn(int channel) { return checks[ShiftOnField(channel)]; }
  bool ShiftOn(int channel) const { return checks[ShiftOnField(channel)]; }

  // The dialog's fields as they are when the program starts.
  static SettingsFields Defaults();
};

// Converts the fields in their order; the first one that does not hold a
// number raises ConversionError naming that field, and nothing after it is
// looked at. A range whose low end is above its high end raises it too.
TChannelSettings ReadSettings(const SettingsFields& fields);

// Appends the 16 lines that report the settings at the start of a
// conversion's log, one per channel; then, for each channel with a shift
// table of its own, a line with its 12 shifts.
void EchoSettings(const TChannelSettings& settings, ConversionLog& log);
// "ch 2独自シフト＝C:0,C#:-1,...,B:0": a channel's own table as the log shows it.
std::string ChannelShiftLine(int channel, const PitchShifts& shifts);

struct NoteBytes {
  uint8_t note;
  uint8_t velocity;
};

// Maps the two data bytes of a note-on or note-off event on channel
// `channel` through the channel's line, shift and mute.
NoteBytes RemapNote(const TChannelSettings& settings, int channel, uint8_t note, uint8_t velocity);

// The note rule of `channel` before its register and range steps: the line,
// truncated toward zero, plus the pitch-class shift where it is on. With the
// default range and no register, RemapNote gives this value limited to
// 0..127.
int64_t NoteBeforeLimit(const TChannelSettings& settings, int channel, uint8_t note);

// Where the range step put a result.
enum class Clamp : uint8_t {
  kNone,  // inside the range, or folded into it
  kLow,   // below the range: limited to its low end
  kHigh,  // above the range: limited to its high end
};

// The whole note rule for one note byte: the line, the shift, the register's
// octaves, then the range step.
struct NoteResult {
  uint8_t note = 0;
  Clamp clamp = Clamp::kNone;
  bool folded = false;  // moved by whole octaves into the range
};
NoteResult ApplyNoteRule(const TChannelSettings& settings, int channel, uint8_t note);

// The range step on one value: limited to low..high, or moved by the fewest
// whole octaves that bring it into the range; where no octave of it falls in
// the range, the end it was beyond.
NoteResult RangeStep(int64_t value, const ChannelRepairs& repairs);

// The register: the whole number of octaves k that brings the mean of the
// results (sum `results`) closest to the mean of the input notes (sum
// `inputs`), both over `count` notes; ties go to the smaller |k|, and no
// notes give 0.
int64_t RegisterOctaves(__int128 inputs, __int128 results, uint64_t count);

}  // namespace varnel
