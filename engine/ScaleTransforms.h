// The transforms that think in a scale: diatonic inversion and
// transposition, snapping to a scale, and changing from one scale to
// another. Each is octave-periodic (it moves a note by exactly an octave,
// up or down with its direction, when the note moves an octave), so it is
// written exactly as ordinary settings: a slope of 1 or -1, a base, and a
// channel's own pitch-class shift table. The pass itself knows nothing of
// scales.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/ChannelSettings.h"
#include "engine/Scale.h"

namespace varnel {

// Where an inversion turns: a scale note, or the midpoint of two adjacent
// scale notes, given as its lower and upper note.
struct InversionAxis {
  int lower = 60;
  int upper = 60;  // == lower for a scale note
};

// "E3", "64", or two notes "E3-F3" (the lower first): where an inversion
// turns, before it is checked against a scale.
std::optional<InversionAxis> ParseAxis(std::string_view text);
std::string AxisText(const InversionAxis& axis);

// The four transforms; each maps every note of a channel, notes outside the
// scale included.
struct DiatonicInversion {
  InversionAxis axis;
};
struct DiatonicTransposition {
  int steps = 0;
};
struct SnapToScale {
  bool tiesUp = false;  // a note halfway between two scale notes goes up, not down
};
struct ScaleChange {
  Scale target;  // with as many notes as the source scale
};
using ScaleTransform = std::variant<DiatonicInversion, DiatonicTransposition, SnapToScale, ScaleChange>;

// Why a transform cannot be made.
enum class TransformRefusal : uint8_t {
  kAxisOffScale,     // the axis is not a scale note, nor between two adjacent ones
  kSizesDiffer,      // a change between scales of different sizes
};
std::string TransformRefusalMessage(TransformRefusal refusal, const Scale& scale, const ScaleTransform& transform);

// Where a transform takes one note, and whether it had to round to a
// semitone (the exact place fell between two semitones).
struct MappedNote {
  int64_t note = 0;
  bool rounded = false;
};

// A transform on `scale`, ready to map notes.
class ScaleMapping {
 public:
  static std::variant<ScaleMapping, TransformRefusal> Make(const Scale& scale, const ScaleTransform& transform);

  MappedNote Map(int64_t note) const;
  // 1, or -1 for an inversion.
  int Direction() const { return direction_; }

 private:
  ScaleMapping(const Scale& scale, const ScaleTransform& transform, int direction);

  Scale scale_;
  ScaleTransform transform_;
  int direction_ = 1;
};

// A transform written as settings: the line (slope, base) and the table of
// shifts indexed by the line's output pitch class. For every note p,
// slope·p + (1 − slope)·base is whole and the line then the table give the
// transform's note.
struct TransformSettings {
  int slope = 1;
  double base = 60;
  std::array<int32_t, kPitchClassCount> shifts{};
  // Per input pitch class (C first): where it went had to be rounded.
  std::array<bool, kPitchClassCount> rounded{};
  // Per input pitch class: the pitch class it goes to.
  std::array<int, kPitchClassCount> target{};
};

// The settings that write `mapping`, checked against it for every note 0 to
// 127 (they agree by construction; a disagreement is a fault of this code
// and throws std::logic_error).
TransformSettings WriteAsSettings(const ScaleMapping& mapping, const Scale& scale, const ScaleTransform& transform);

// Writes the transform into `fields` for `channel`: slope, base, the shift
// switch on, the channel's own table, its scale and (for a change) its
// target scale, as if typed.
void ApplyTransform(SettingsFields& fields, int channel, const Scale& scale, const TransformSettings& settings,
                    const ScaleTransform& transform);

}  // namespace varnel
