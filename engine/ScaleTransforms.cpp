#include "engine/ScaleTransforms.h"

#include <stdexcept>

#include "engine/NumberText.h"

namespace varnel {

namespace {

constexpr int64_t FloorDivide(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// A point of the step coordinate: `step` whole scale steps above the scale's
// origin, then `offset`/`gap` of the way on to the next scale note
// (0 <= offset < gap). A scale note has offset 0.
struct StepPoint {
  int64_t step = 0;
  int64_t offset = 0;
  int64_t gap = 1;
};

// A scale laid over every note, its step 0 on `origin` (a note of the
// tonic's pitch class).
class StepScale {
 public:
  StepScale(const Scale& scale, int64_t origin) : origin_(origin) {
    for (int above = 0; above < kPitchClassCount; ++above) {
      if (scale.pitchClasses & 1u << above) degrees_.push_back(above);
    }
  }

  int64_t Size() const { return static_cast<int64_t>(degrees_.size()); }

  int64_t NoteAt(int64_t step) const {
    const int64_t octave = FloorDivide(step, Size());
    return origin_ + 12 * octave + degrees_[static_cast<size_t>(step - octave * Size())];
  }

  StepPoint PointOf(int64_t note) const {
    const int64_t octave = FloorDivide(note - origin_, 12);
    const int64_t above = note - origin_ - 12 * octave;
    size_t degree = 0;
    while (degree + 1 < degrees_.size() && degrees_[degree + 1] <= above) ++degree;
    const int64_t step = octave * Size() + static_cast<int64_t>(degree);
    return {step, note - NoteAt(step), NoteAt(step + 1) - NoteAt(step)};
  }

  // The note at `point`: a whole step, or a place in a gap that falls on a
  // semitone, is exact; any other place goes to the nearest semitone, a tie
  // to the lower one.
  MappedNote NoteOf(const StepPoint& point) const {
    const int64_t lower = NoteAt(point.step);
    if (point.offset == 0) return {lower, false};
    // offset/gap of this gap's semitones, as a fraction over `gap`.
    const int64_t semitones = point.offset * (NoteAt(point.step + 1) - lower);
    if (semitones % point.gap == 0) return {lower + semitones / point.gap, false};
    // Nearest whole number to semitones/gap, a half going down: the whole
    // numbers at or above semitones/gap − 1/2, the least of them.
    const int64_t twice = 2 * semitones - point.gap;
    const int64_t rounded = twice <= 0 ? 0 : (twice + 2 * point.gap - 1) / (2 * point.gap);
    return {lower + rounded, true};
  }

 private:
  int64_t origin_;
  std::vector<int> degrees_;
};

// The mirror of `point` around the step coordinate `twiceAxis` / 2.
StepPoint Mirrored(const StepPoint& point, int64_t twiceAxis) {
  if (point.offset == 0) return {twiceAxis - point.step, 0, point.gap};
  return {twiceAxis - point.step - 1, point.gap - point.offset, point.gap};
}

// Twice the step coordinate of `axis` on `steps`: a scale note, or the
// midpoint of two adjacent ones; nothing for an axis off the scale.
std::optional<int64_t> TwiceAxis(const StepScale& steps, const InversionAxis& axis) {
  const StepPoint lower = steps.PointOf(axis.lower);
  if (lower.offset != 0) return std::nullopt;
  if (axis.upper == axis.lower) return 2 * lower.step;
  if (steps.NoteAt(lower.step + 1) != axis.upper) return std::nullopt;
  return 2 * lower.step + 1;
}

// The note of the target's tonic nearest the source's tonic (at the source
// scale's origin), a tie going down.
int64_t TargetOrigin(const Scale& source, const Scale& target) {
  const int up = PitchClassOf(target.tonic - source.tonic);
  return source.tonic + (up < 6 ? up : up - 12);
}

}  // namespace

std::optional<InversionAxis> ParseAxis(std::string_view text) {
  // The dash between two notes follows a digit; a dash after a letter is an
  // octave's sign ("C-1").
  for (size_t dash = 1; dash < text.size(); ++dash) {
    if (text[dash] != '-' || text[dash - 1] < '0' || text[dash - 1] > '9') continue;
    const std::optional<int> lower = ParseNote(text.substr(0, dash));
    const std::optional<int> upper = ParseNote(text.substr(dash + 1));
    if (!lower || !upper || *upper <= *lower) return std::nullopt;
    return InversionAxis{*lower, *upper};
  }
  const std::optional<int> note = ParseNote(text);
  if (!note) return std::nullopt;
  return InversionAxis{*note, *note};
}

std::string AxisText(const InversionAxis& axis) {
  if (axis.upper == axis.lower) return NoteName(axis.lower);
  return NoteName(axis.lower) + "-" + NoteName(axis.upper);
}

std::string TransformRefusalMessage(TransformRefusal refusal, const Scale& scale, const ScaleTransform& transform) {
  switch (refusal) {
    case TransformRefusal::kAxisOffScale: {
      const InversionAxis axis = std::get<DiatonicInversion>(transform).axis;
      return "反転の軸 " + AxisText(axis) + " は音階 " + scale.Text() +
             " の音でも、隣り合う二つの音の間でもありません";
    }
    case TransformRefusal::kSizesDiffer: {
      const Scale& target = std::get<ScaleChange>(transform).target;
      return "音階 " + scale.Text() + " (" + std::to_string(scale.Size()) + " 音) から " + target.Text() + " (" +
             std::to_string(target.Size()) + " 音) へは、音の数が違うため移せません";
    }
  }
  return {};
}

std::variant<ScaleMapping, TransformRefusal> ScaleMapping::Make(const Scale& scale, const ScaleTransform& transform) {
  if (const auto* inversion = std::get_if<DiatonicInversion>(&transform)) {
    if (!TwiceAxis(StepScale(scale, scale.tonic), inversion->axis)) return TransformRefusal::kAxisOffScale;
    return ScaleMapping(scale, transform, -1);
  }
  if (const auto* change = std::get_if<ScaleChange>(&transform); change && change->target.Size() != scale.Size()) {
    return TransformRefusal::kSizesDiffer;
  }
  return ScaleMapping(scale, transform, 1);
}

ScaleMapping::ScaleMapping(const Scale& scale, const ScaleTransform& transform, int direction)
    : scale_(scale), transform_(transform), direction_(direction) {}

MappedNote ScaleMapping::Map(int64_t note) const {
  const StepScale steps(scale_, scale_.tonic);
  const StepPoint point = steps.PointOf(note);
  if (const auto* inversion = std::get_if<DiatonicInversion>(&transform_)) {
    return steps.NoteOf(Mirrored(point, *TwiceAxis(steps, inversion->axis)));
  }
  if (const auto* transposition = std::get_if<DiatonicTransposition>(&transform_)) {
    return steps.NoteOf({point.step + transposition->steps, point.offset, point.gap});
  }
  if (const auto* snap = std::get_if<SnapToScale>(&transform_)) {
    if (point.offset == 0) return {note, false};
    const bool up = point.gap - point.offset < point.offset || (snap->tiesUp && 2 * point.offset == point.gap);
    return {steps.NoteAt(point.step + (up ? 1 : 0)), false};
  }
  const Scale& target = std::get<ScaleChange>(transform_).target;
  return StepScale(target, TargetOrigin(scale_, target)).NoteOf(point);
}

TransformSettings WriteAsSettings(const ScaleMapping& mapping, const Scale& scale, const ScaleTransform& transform) {
  TransformSettings settings;
  settings.slope = mapping.Direction();
  // The line: slope 1 leaves every note where it is (its base does nothing);
  // slope -1 mirrors around the axis, so that a symmetric scale needs no
  // shift at all.
  int64_t twiceBase = 120;
  if (const auto* inversion = std::get_if<DiatonicInversion>(&transform)) {
    twiceBase = inversion->axis.lower + inversion->axis.upper;
  }
  settings.base = static_cast<double>(twiceBase) / 2;
  const auto line = [&](int64_t note) { return settings.slope == 1 ? note : twiceBase - note; };
  // One octave of inputs fixes the table: the transform moves with the octave.
  for (int64_t note = 60; note < 72; ++note) {
    const MappedNote mapped = mapping.Map(note);
    settings.shifts[PitchClassOf(line(note))] = static_cast<int32_t>(mapped.note - line(note));
    settings.rounded[PitchClassOf(note)] = mapped.rounded;
    settings.target[PitchClassOf(note)] = PitchClassOf(mapped.note);
  }
  for (int note = 0; note <= 127; ++note) {
    if (line(note) + settings.shifts[PitchClassOf(line(note))] != mapping.Map(note).note) {
      throw std::logic_error("the settings written for " + scale.Text() + " differ from the transform at " +
                             NoteName(note));
    }
  }
  return settings;
}

void ApplyTransform(SettingsFields& fields, int channel, const Scale& scale, const TransformSettings& settings,
                    const ScaleTransform& transform) {
  fields.SlopeText(channel) = settings.slope == 1 ? "1" : "-1";
  fields.BaseText(channel) = ShortestNumberText(settings.base);
  fields.ShiftOn(channel) = true;
  fields.channelShifts[channel] = settings.shifts;
  fields.scales[channel] = scale;
  const auto* change = std::get_if<ScaleChange>(&transform);
  fields.targetScales[channel] = change ? std::optional<Scale>(change->target) : std::nullopt;
}

}  // namespace varnel
