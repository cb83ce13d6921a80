// Scales: a tonic and a set of pitch classes, one of the named modes or a
// set of the user's own. A channel may declare one; the report then counts
// its notes outside the scale, and the transforms of ScaleTransforms.h
// think in it.
#pragma once

#include <array>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ChoiceWords.h"
#include "engine/NoteNames.h"

namespace varnel {

// The scales Varnel knows by name.
enum class ScaleMode : uint8_t {
  kMajor,
  kNaturalMinor,
  kHarmonicMinor,
  kMelodicMinor,
  kDorian,
  kPhrygian,
  kLydian,
  kMixolydian,
  kLocrian,
  kMajorPentatonic,
  kMinorPentatonic,
  kBlues,
  kWholeTone,
  kMiyakobushi,
  kRyukyu,
  kMinyo,
  kRitsu,
};

// A scale's pitch classes above its tonic as a set: bit k is the pitch class
// k semitones above the tonic; bit 0, the tonic, is always set.
using PitchClassSet = uint16_t;

constexpr PitchClassSet PitchClasses(std::initializer_list<int> above) {
  PitchClassSet set = 0;
  for (int pc : above) set = static_cast<PitchClassSet>(set | 1u << pc);
  return set;
}

struct ScaleModeEntry {
  ScaleMode value;
  const char* word;   // in settings files and options
  const char* label;  // as the scale dialog lists it
  PitchClassSet pitchClasses;
};

inline constexpr std::array<ScaleModeEntry, 17> kScaleModes = {{
    {ScaleMode::kMajor, "major", "メジャー", PitchClasses({0, 2, 4, 5, 7, 9, 11})},
    {ScaleMode::kNaturalMinor, "natural_minor", "ナチュラルマイナー", PitchClasses({0, 2, 3, 5, 7, 8, 10})},
    {ScaleMode::kHarmonicMinor, "harmonic_minor", "ハーモニックマイナー", PitchClasses({0, 2, 3, 5, 7, 8, 11})},
    {ScaleMode::kMelodicMinor, "melodic_minor", "メロディックマイナー", PitchClasses({0, 2, 3, 5, 7, 9, 11})},
    {ScaleMode::kDorian, "dorian", "ドリアン", PitchClasses({0, 2, 3, 5, 7, 9, 10})},
    {ScaleMode::kPhrygian, "phrygian", "フリジアン", PitchClasses({0, 1, 3, 5, 7, 8, 10})},
    {ScaleMode::kLydian, "lydian", "リディアン", PitchClasses({0, 2, 4, 6, 7, 9, 11})},
    {ScaleMode::kMixolydian, "mixolydian", "ミクソリディアン", PitchClasses({0, 2, 4, 5, 7, 9, 10})},
    {ScaleMode::kLocrian, "locrian", "ロクリアン", PitchClasses({0, 1, 3, 5, 6, 8, 10})},
    {ScaleMode::kMajorPentatonic, "major_pentatonic", "メジャーペンタトニック", PitchClasses({0, 2, 4, 7, 9})},
    {ScaleMode::kMinorPentatonic, "minor_pentatonic", "マイナーペンタトニック", PitchClasses({0, 3, 5, 7, 10})},
    {ScaleMode::kBlues, "blues", "ブルース", PitchClasses({0, 3, 5, 6, 7, 10})},
    {ScaleMode::kWholeTone, "whole_tone", "ホールトーン", PitchClasses({0, 2, 4, 6, 8, 10})},
    {ScaleMode::kMiyakobushi, "miyakobushi", "都節", PitchClasses({0, 1, 5, 7, 8})},
    {ScaleMode::kRyukyu, "ryukyu", "琉球", PitchClasses({0, 4, 5, 7, 11})},
    {ScaleMode::kMinyo, "minyo", "民謡", PitchClasses({0, 3, 5, 7, 10})},
    {ScaleMode::kRitsu, "ritsu", "律", PitchClasses({0, 2, 5, 7, 9})},
}};
static_assert(InEnumerationOrder(kScaleModes));

// A tonic and the pitch classes of the scale above it: one of the named
// modes, or a set of the user's own (named by its notes).
struct Scale {
  int tonic = 0;  // pitch class, 0 = C
  PitchClassSet pitchClasses = kScaleModes[0].pitchClasses;
  std::optional<ScaleMode> mode = ScaleMode::kMajor;  // none for a set of the user's own

  static Scale Named(int tonic, ScaleMode mode);
  // The user's own set, by absolute pitch classes; the tonic must be one of them.
  static std::optional<Scale> OfPitchClasses(int tonic, const std::vector<int>& pitchClasses);

  int Size() const;
  bool Contains(int note) const;
  // The absolute pitch classes, ascending from the tonic.
  std::vector<int> AbsolutePitchClasses() const;
  // "C major", "D: D,E,F#,A,B" ... as options and messages write it.
  std::string Text() const;

  bool operator==(const Scale&) const = default;
};

// "C:major", "D:dorian", "C:C,D,E,G,A" as --scale takes it; nothing, with
// the reason in `why`, when it is not one.
std::optional<Scale> ParseScale(std::string_view text, std::string& why);

}  // namespace varnel
