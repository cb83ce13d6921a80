// Pitch classes and notes by name, as Varnel writes them everywhere: the
// pitch class's name (sharps, C first) and the octave, with C3 = 60, so that
// 0 is C-2 and 127 is G8.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varnel {

inline constexpr int kPitchClassCount = 12;

// Pitch-class names, C first, as settings files and options spell them.
inline constexpr std::array<const char*, kPitchClassCount> kPitchClassNames = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The pitch class of any note, 0 to 11, negative notes too.
constexpr int PitchClassOf(int64_t note) { return static_cast<int>(((note % 12) + 12) % 12); }

std::string NoteName(int note);
// "E3", "F#3", "C-1", or a note number "64": a note 0 to 127, or nothing.
std::optional<int> ParseNote(std::string_view text);
// "C" ... "B": a pitch class 0 to 11, or nothing.
std::optional<int> ParsePitchClass(std::string_view text);

}  // namespace varnel
