/*
 * Turns note numbers into names and back by counting octaves of twelve from -2. Parsing splits a
 * name into pitch class and octave, and text that does not parse gives an empty optional.
 */
#include "engine/NoteNames.h"

#include <algorithm>
#include <charconv>

namespace varnel {

namespace {

// C3 = 60: the octave of note 0 is -2.
constexpr int kLowestOctave = -2;

std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail too, so "3x" is not read as 3; a leading minus is accepted.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string NoteName(int note) {
  // Taking the pitch class off first makes the division exact for negative notes too: -1 gives (-1
  // - 11) / 12 - 2 = -3, "B-3".
  const int octave = (note - PitchClassOf(note)) / 12 + kLowestOctave;
  return std::string(kPitchClassNames[PitchClassOf(note)]) + std::to_string(octave);
}

std::optional<int> ParsePitchClass(std::string_view text) {
  const auto found = std::find(kPitchClassNames.begin(), kPitchClassNames.end(), text);
  if (found == kPitchClassNames.end()) return std::nullopt;
  return static_cast<int>(found - kPitchClassNames.begin());
}

std::optional<int> ParseNote(std::string_view text) {
  std::optional<int> note;
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    note = WholeNumber(text);
  } else {
    // The name is the longest pitch-class name the text starts with ("C#" before "C").
    const size_t nameLength = text.size() > 1 && text[1] == '#' ? 2 : 1;
    const std::optional<int> pitchClass = ParsePitchClass(text.substr(0, std::min(nameLength, text.size())));
    const std::optional<int> octave = text.size() > nameLength ? WholeNumber(text.substr(nameLength)) : std::nullopt;
    // Bounding the octave first keeps the multiplication from overflowing; G#8 still passes, as
    // 128, and is refused below.
    if (pitchClass && octave && *octave >= kLowestOctave && *octave <= 9) {
      note = (*octave - kLowestOctave) * 12 + *pitchClass;
    }
  }
  if (!note || *note < 0 || *note > 127) return std::nullopt;
  return note;
}

}  // namespace varnel
