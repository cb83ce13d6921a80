/*
 * Builds scales from a mode or from note names, and turns them to text and back. Sets are stored
 * relative to the tonic, so absolute pitch classes are shifted down by it on the way in and up
 * again on the way out.
 */
#include "engine/Scale.h"

#include <bit>

namespace varnel {

namespace {

// The set's bit for `pitchClass` of a scale on `tonic`.
constexpr PitchClassSet BitAbove(int tonic, int pitchClass) {
  // On tonic 2 (D), pitch class 0 (C) gives -2, which wraps to 10, so bit 10.
  return static_cast<PitchClassSet>(1u << PitchClassOf(pitchClass - tonic));
}

// Splits `text` at each `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    // An empty piece is kept: "C,,D" gives three parts, and the middle one then fails as a note
    // name.
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

Scale Scale::Named(int tonic, ScaleMode mode) {
  return Scale{.tonic = tonic, .pitchClasses = kScaleModes[static_cast<size_t>(mode)].pitchClasses, .mode = mode};
}

std::optional<Scale> Scale::OfPitchClasses(int tonic, const std::vector<int>& pitchClasses) {
  PitchClassSet set = 0;
  for (int pitchClass : pitchClasses) set |= BitAbove(tonic, pitchClass);
  if ((set & 1u) == 0) return std::nullopt;
  // The mode stays empty even if the set equals a named one, so C:C,D,E,F,G,A,B does not compare
  // equal to C:major.
  return Scale{.tonic = tonic, .pitchClasses = set, .mode = std::nullopt};
}

int Scale::Size() const { return std::popcount(static_cast<unsigned>(pitchClasses)); }

bool Scale::Contains(int note) const { return (pitchClasses & BitAbove(tonic, note)) != 0; }

std::vector<int> Scale::AbsolutePitchClasses() const {
  std::vector<int> classes;
  for (int above = 0; above < kPitchClassCount; ++above) {
    if (pitchClasses & 1u << above) classes.push_back(PitchClassOf(tonic + above));
  }
  return classes;
}

std::string Scale::Text() const {
  std::string text = std::string(kPitchClassNames[tonic]) + ":";
  if (mode) return text + WordOf(kScaleModes, *mode);
  bool first = true;
  for (int pitchClass : AbsolutePitchClasses()) {
    text.append(first ? "" : ",").append(kPitchClassNames[pitchClass]);
    first = false;
  }
  return text;
}

std::optional<Scale> ParseScale(std::string_view text, std::string& why) {
  const size_t colon = text.find(':');
  // Without a colon this takes the whole text, so the colon is tested together with the result.
  const std::optional<int> tonic = ParsePitchClass(text.substr(0, colon));
  if (colon == std::string_view::npos || !tonic) {
    why = "主音:音階 (C:major、D:dorian、C:C,D,E,G,A など) の形ではありません";
    return std::nullopt;
  }
  const std::string_view mode = text.substr(colon + 1);
  if (const std::optional<ScaleMode> named = ChoiceOfWord(kScaleModes, mode)) return Scale::Named(*tonic, *named);
  // A single note name passes without a comma: "C:C" is a scale of one note.
  if (mode.find(',') == std::string_view::npos && !ParsePitchClass(mode)) {
    why = "音階は " + JoinedWords(kScaleModes, "、") + " か、C,D,E,G,A のような音名の並びです";
    return std::nullopt;
  }
  std::vector<int> pitchClasses;
  for (std::string_view name : Split(mode, ',')) {
    const std::optional<int> pitchClass = ParsePitchClass(name);
    if (!pitchClass) {
      why = "音名 (C C# D D# E F F# G G# A A# B) ではありません: " + std::string(name);
      return std::nullopt;
    }
    pitchClasses.push_back(*pitchClass);
  }
  // Order and repeats in the list don't matter, but "C:D,E" sets bits 2 and 4 only and is refused
  // for lacking bit 0.
  std::optional<Scale> scale = Scale::OfPitchClasses(*tonic, pitchClasses);
  if (!scale) why = "主音 " + std::string(kPitchClassNames[*tonic]) + " が音階の音にありません";
  return scale;
}

}  // namespace varnel
