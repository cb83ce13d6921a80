// Scales and the transforms that think in them: the worked examples of the
// help, and the properties every transform has on every built-in scale on
// every tonic.
#include "engine/ScaleTransforms.h"

#include <gtest/gtest.h>

#include <set>

namespace varnel {
namespace {

Scale Major(int tonic = 0) { return Scale::Named(tonic, ScaleMode::kMajor); }

// Only for transforms the scale accepts: when Make gives a refusal, std::get throws
// std::bad_variant_access and the test fails there. The result is not clamped to 0..127, and the
// rounded flag is dropped; tests that need the flag call Map themselves.
int64_t Mapped(const Scale& scale, const ScaleTransform& transform, int64_t note) {
  return std::get<ScaleMapping>(ScaleMapping::Make(scale, transform)).Map(note).note;
}

// Every built-in scale on every tonic.
std::vector<Scale> EveryScale() {
  std::vector<Scale> scales;
  for (int tonic = 0; tonic < kPitchClassCount; ++tonic) {
    for (const ScaleModeEntry& mode : kScaleModes) scales.push_back(Scale::Named(tonic, mode.value));
  }
  return scales;
}

// The scale notes from C2 (48) to C4 (72), found by pitch class alone.
std::vector<int> ScaleNotes(const Scale& scale, int from = 48, int to = 72) {
  // Both bounds are included. The list rests on Contains alone and not on ScaleMapping, so it can
  // serve as an independent check of what the mappings give.
  std::vector<int> notes;
  for (int note = from; note <= to; ++note) {
    if (scale.Contains(note)) notes.push_back(note);
  }
  return notes;
}

// Every axis in two octaves around C3: the scale notes and the midpoints of
// neighbours.
std::vector<InversionAxis> Axes(const Scale& scale) {
  const std::vector<int> notes = ScaleNotes(scale);
  std::vector<InversionAxis> axes;
  for (size_t i = 0; i < notes.size(); ++i) {
    // An axis on a note has both ends equal; one between notes has two neighbouring scale notes as
    // its ends. C major has 15 notes from 48 to 72, which makes 15 + 14 = 29 axes.
    axes.push_back({notes[i], notes[i]});
    if (i + 1 < notes.size()) axes.push_back({notes[i], notes[i + 1]});
  }
  return axes;
}

// One note through one transform. The text is shown when the example fails; one that begins with
// dots carries on from the example above it.
struct Example {
  const char* what;
  Scale scale;
  ScaleTransform transform;
  int in;
  int out;
};

// The help's worked examples and a few more, worked out by hand.
const Example kExamples[] = {
    {"C major mirrored around E3: C4 to G2", Major(), DiatonicInversion{{64, 64}}, 72, 55},
    {"... F#3 halfway from F3 to G3 goes halfway from C3 to D3", Major(), DiatonicInversion{{64, 64}}, 66, 61},
    {"... D#3 lands on 64.5 and rounds down", Major(), DiatonicInversion{{64, 64}}, 63, 64},
    {"... G#3 lands on 59.5 and rounds down", Major(), DiatonicInversion{{64, 64}}, 68, 59},
    {"... E3 stays", Major(), DiatonicInversion{{64, 64}}, 64, 64},
    {"C major around the midpoint of E3 and F3: E3 to F3", Major(), DiatonicInversion{{64, 65}}, 64, 65},
    {"... C3 to A3", Major(), DiatonicInversion{{64, 65}}, 60, 69},
    {"C major up two steps: C3 to E3", Major(), DiatonicTransposition{2}, 60, 64},
    {"... E3 to G3", Major(), DiatonicTransposition{2}, 64, 67},
    {"... B3 to D4", Major(), DiatonicTransposition{2}, 71, 74},
    {"... C#3 halfway from C3 to D3 goes halfway from E3 to F3: 64.5, down", Major(), DiatonicTransposition{2}, 61, 64},
    {"C major down one step: C3 to B2", Major(), DiatonicTransposition{-1}, 60, 59},
    {"snap C#3 in C major: the tie goes down", Major(), SnapToScale{}, 61, 60},
    {"... or up when asked", Major(), SnapToScale{true}, 61, 62},
    {"... F#3 down to F3", Major(), SnapToScale{}, 66, 65},
    {"... a scale note stays", Major(), SnapToScale{true}, 64, 64},
    {"snap to D miyakobushi (D D# G A A#): E3 to D#3", Scale::Named(2, ScaleMode::kMiyakobushi), SnapToScale{}, 64, 63},
    {"... F#3 to G3 (nearer)", Scale::Named(2, ScaleMode::kMiyakobushi), SnapToScale{}, 66, 67},
    {"... F3 halfway from D#3 to G3 goes down", Scale::Named(2, ScaleMode::kMiyakobushi), SnapToScale{}, 65, 63},
    {"C major to C natural minor: E to E flat", Major(), ScaleChange{Scale::Named(0, ScaleMode::kNaturalMinor)}, 64, 63},
    {"... A to A flat", Major(), ScaleChange{Scale::Named(0, ScaleMode::kNaturalMinor)}, 69, 68},
    {"... B to B flat", Major(), ScaleChange{Scale::Named(0, ScaleMode::kNaturalMinor)}, 71, 70},
    {"... C, D, F, G stay", Major(), ScaleChange{Scale::Named(0, ScaleMode::kNaturalMinor)}, 67, 67},
    {"... C# (halfway C to D) stays halfway", Major(), ScaleChange{Scale::Named(0, ScaleMode::kNaturalMinor)}, 61, 61},
    {"C major to A natural minor: A2 is the nearer A, so C3 to A2", Major(),
     ScaleChange{Scale::Named(9, ScaleMode::kNaturalMinor)}, 60, 57},
    {"C major to F# major: the tie between F#2 and F#3 goes down", Major(),
     ScaleChange{Scale::Named(6, ScaleMode::kMajor)}, 60, 54},
};

TEST(ScaleTransforms, WorkedExamples) {
  for (const Example& example : kExamples) {
    EXPECT_EQ(Mapped(example.scale, example.transform, example.in), example.out) << example.what;
  }
}

TEST(ScaleTransforms, RoundedNotesAreMarked) {
  const ScaleMapping mapping = std::get<ScaleMapping>(ScaleMapping::Make(Major(), DiatonicInversion{{64, 64}}));
  // D#3 lies halfway between D3 and E3, which go to 65 and 64, so it lands on 64.5 and has to be
  // rounded. F#3 lies between F3 and G3, which go to 62 and 60, so it lands on 61 exactly: a note
  // off the scale is not marked for that alone.
  EXPECT_TRUE(mapping.Map(63).rounded);
  EXPECT_FALSE(mapping.Map(66).rounded);
  EXPECT_FALSE(mapping.Map(72).rounded);
}

TEST(ScaleTransforms, Refusals) {
  EXPECT_EQ(std::get<TransformRefusal>(ScaleMapping::Make(Major(), DiatonicInversion{{61, 61}})),
            TransformRefusal::kAxisOffScale);
  EXPECT_EQ(std::get<TransformRefusal>(ScaleMapping::Make(Major(), DiatonicInversion{{64, 67}})),
            TransformRefusal::kAxisOffScale);  // E3 and G3 are not neighbours
  // D#3 and E3 are a semitone apart, but D#3 is not in C major: both ends of a midpoint axis have
  // to be scale notes.
  EXPECT_EQ(std::get<TransformRefusal>(ScaleMapping::Make(Major(), DiatonicInversion{{63, 64}})),
            TransformRefusal::kAxisOffScale);
  // A major scale has seven notes and a major pentatonic five, so their degrees cannot be paired
  // one to one.
  EXPECT_EQ(std::get<TransformRefusal>(
                ScaleMapping::Make(Major(), ScaleChange{Scale::Named(0, ScaleMode::kMajorPentatonic)})),
            TransformRefusal::kSizesDiffer);
  const std::string message =
      TransformRefusalMessage(TransformRefusal::kAxisOffScale, Major(), DiatonicInversion{{61, 61}});
  EXPECT_NE(message.find("C#3"), std::string::npos) << message;
  EXPECT_NE(message.find("C:major"), std::string::npos) << message;
}

// Limited to scale notes because rounding loses information elsewhere: around E3 in C major, 63
// goes to 64, and 64 then stays at 64 instead of returning to 63. The notes run from 36 to 84, an
// octave beyond the axes at either end.
TEST(ScaleProperties, InversionTwiceIsTheIdentityOnScaleNotes) {
  for (const Scale& scale : EveryScale()) {
    for (const InversionAxis& axis : Axes(scale)) {
      for (int note : ScaleNotes(scale, 36, 84)) {
        const int64_t once = Mapped(scale, DiatonicInversion{axis}, note);
        EXPECT_TRUE(scale.Contains(static_cast<int>(once))) << scale.Text() << " " << AxisText(axis) << " " << note;
        EXPECT_EQ(Mapped(scale, DiatonicInversion{axis}, once), note) << scale.Text() << " " << AxisText(axis);
      }
    }
  }
}

// Direction carries the sign of the move. Around E3 in C major, 60 goes to 67 and 72 to 55, so an
// octave up in the input is an octave down in the output; the transforms that do not mirror go up
// with their input.
TEST(ScaleProperties, EveryTransformMovesAnOctaveWithItsInput) {
  for (const Scale& scale : EveryScale()) {
    std::vector<ScaleTransform> transforms = {DiatonicTransposition{3}, DiatonicTransposition{-5}, SnapToScale{},
                                              SnapToScale{true}};
    for (const InversionAxis& axis : Axes(scale)) transforms.push_back(DiatonicInversion{axis});
    for (const ScaleModeEntry& mode : kScaleModes) {
      // The target's tonic lies five semitones above the source's, wrapped within the octave (9
      // gives 2), so the two tonics always differ. Modes of another size are left out because Make
      // refuses them, and the std::get below would throw.
      const Scale target = Scale::Named((scale.tonic + 5) % 12, mode.value);
      if (target.Size() == scale.Size()) transforms.push_back(ScaleChange{target});
    }
    for (const ScaleTransform& transform : transforms) {
      const ScaleMapping mapping = std::get<ScaleMapping>(ScaleMapping::Make(scale, transform));
      // The bound keeps the upper note of the pair within 127: the last pair is 115 and 127.
      for (int note = 0; note + 12 <= 127; ++note) {
        ASSERT_EQ(mapping.Map(note + 12).note, mapping.Map(note).note + 12 * mapping.Direction())
            << scale.Text() << " " << transform.index() << " " << note;
      }
    }
  }
}

// The scale's pitch classes mirrored around twice the axis, `twiceAxis`:
// the axis is a symmetry point of the scale's pattern when they are the
// scale's own.
bool SymmetricAround(const Scale& scale, int twiceAxis) {
  // Mirroring takes a note n to twiceAxis - n. Twelve notes in a row are enough, since the pattern
  // repeats at the octave. With the axis doubled, a midpoint stays a whole number: E3 and F3 give
  // 129 for 64.5.
  for (int note = 0; note < 12; ++note) {
    if (scale.Contains(note) != scale.Contains(twiceAxis - note)) return false;
  }
  return true;
}

TEST(ScaleProperties, AnAxisOfSymmetryGivesTheChromaticMirror) {
  // Counts the axes really tested. The others are skipped, so without the lower bound at the end
  // this test would pass even if no symmetric axis were found.
  int symmetricAxes = 0;
  for (const Scale& scale : EveryScale()) {
    for (const InversionAxis& axis : Axes(scale)) {
      const int twiceAxis = axis.lower + axis.upper;
      if (!SymmetricAround(scale, twiceAxis)) continue;
      ++symmetricAxes;
      const ScaleMapping mapping = std::get<ScaleMapping>(ScaleMapping::Make(scale, DiatonicInversion{axis}));
      for (int note = 0; note <= 127; ++note) {
        const MappedNote mapped = mapping.Map(note);
        // On such an axis the gaps on one side match those on the other, so notes between scale
        // notes mirror exactly too and nothing is rounded. Around D3 in C major twiceAxis is 124:
        // 60 goes to 64, 61 to 63, and 127 to -3, below the MIDI range, since the mapping does not
        // clamp.
        ASSERT_EQ(mapped.note, twiceAxis - note) << scale.Text() << " " << AxisText(axis) << " " << note;
        ASSERT_FALSE(mapped.rounded) << scale.Text() << " " << AxisText(axis) << " " << note;
      }
    }
  }
  // D in C major (dorian), every note of the whole-tone scale, ...
  EXPECT_GT(symmetricAxes, 100);
}

TEST(ScaleProperties, TranspositionThereAndBackIsTheIdentityOnScaleNotes) {
  for (const Scale& scale : EveryScale()) {
    // In a seven-note scale 7 steps make a whole octave and 11 go beyond it, so the wrap from one
    // octave to the next is covered as well as short moves. Only scale notes come back: in C major
    // up two steps 61 rounds to 64, which two steps down takes to 60.
    for (int steps : {1, 2, 4, 7, 11}) {
      for (int note : ScaleNotes(scale)) {
        const int64_t up = Mapped(scale, DiatonicTransposition{steps}, note);
        EXPECT_TRUE(scale.Contains(static_cast<int>(up)));
        EXPECT_EQ(Mapped(scale, DiatonicTransposition{-steps}, up), note) << scale.Text() << " " << steps;
      }
    }
  }
}

TEST(ScaleProperties, SnappingTwiceIsSnappingOnceAndScaleNotesStay) {
  for (const Scale& scale : EveryScale()) {
    for (const bool tiesUp : {false, true}) {
      for (int note = 36; note <= 84; ++note) {
        // The second snap has to leave the first result alone whichever way ties go, because that
        // result is a scale note already. In C major 61 gives 60 or, with ties up, 62; both then
        // stay.
        const int64_t once = Mapped(scale, SnapToScale{tiesUp}, note);
        EXPECT_TRUE(scale.Contains(static_cast<int>(once))) << scale.Text() << " " << note;
        EXPECT_EQ(Mapped(scale, SnapToScale{tiesUp}, once), once);
        if (scale.Contains(note)) {
          EXPECT_EQ(once, note);
        }
        EXPECT_LE(std::abs(once - note), 3) << scale.Text() << " " << note;  // the widest gap is 4
      }
    }
  }
}

TEST(ScaleProperties, AChangeOfScaleTakesDegreeToDegree) {
  for (const Scale& source : EveryScale()) {
    for (const ScaleModeEntry& mode : kScaleModes) {
      for (int tonic : {0, 3, 6, 11}) {
        const Scale target = Scale::Named(tonic, mode.value);
        // Scales of different sizes are refused, and Mapped would throw on the refusal.
        if (target.Size() != source.Size()) continue;
        const std::vector<int> from = ScaleNotes(source, 36, 96);
        // The target's notes are listed over the whole MIDI range, wider than the source's 36 to
        // 96, to leave room for results that land lower or higher than their input, and for the
        // neighbour looked up after each.
        const std::vector<int> to = ScaleNotes(target, 0, 127);
        // Degree j of the source goes to degree j of the target: the target
        // note with the same degree, counted from the tonics.
        std::vector<int64_t> mapped;
        for (int note : from) mapped.push_back(Mapped(source, ScaleChange{target}, note));
        // Goes pair by pair: consecutive source notes must give consecutive target notes, with
        // none skipped or repeated. From C major to C natural minor 64 and 65 give 63 and 65, and
        // no note of the target lies between them.
        for (size_t j = 0; j + 1 < mapped.size(); ++j) {
          ASSERT_TRUE(target.Contains(static_cast<int>(mapped[j]))) << source.Text() << " " << target.Text();
          // Neighbours stay neighbours in the target.
          const auto at = std::find(to.begin(), to.end(), mapped[j]);
          ASSERT_NE(at + 1, to.end());
          EXPECT_EQ(*(at + 1), mapped[j + 1]) << source.Text() << " " << target.Text();
        }
        // The neighbour check alone would also accept a mapping shifted by a degree; holding one
        // tonic to the target's tonic fixes every other degree with it. The range from 36 to 96
        // covers five octaves, so a tonic is always found.
        const int tonicIn = *std::find_if(from.begin(), from.end(), [&](int n) { return n % 12 == source.tonic; });
        EXPECT_EQ(PitchClassOf(Mapped(source, ScaleChange{target}, tonicIn)), target.tonic);
      }
    }
  }
}

// The settings written for a transform give the transform on every note,
// through the same note rule a conversion uses.
TEST(ScaleTransforms, WrittenSettingsGiveTheTransformThroughTheNoteRule) {
  for (const Scale& scale : {Major(), Scale::Named(2, ScaleMode::kMiyakobushi), Scale::Named(7, ScaleMode::kBlues)}) {
    std::vector<ScaleTransform> transforms = {DiatonicTransposition{2}, SnapToScale{}};
    for (const InversionAxis& axis : Axes(scale)) transforms.push_back(DiatonicInversion{axis});
    for (const ScaleTransform& transform : transforms) {
      const ScaleMapping mapping = std::get<ScaleMapping>(ScaleMapping::Make(scale, transform));
      // Fresh defaults for each transform, so that nothing written for the one before can affect
      // the result.
      SettingsFields fields = SettingsFields::Defaults();
      ApplyTransform(fields, 4, scale, WriteAsSettings(mapping, scale, transform), transform);
      const TChannelSettings settings = ReadSettings(fields);
      for (int note = 0; note <= 127; ++note) {
        // The mapping itself is unbounded, while the note rule gives a MIDI note, so the
        // expectation is clamped. Mirrored around C4 (72) in C major, note 0 maps to 144 and is
        // expected as 127.
        const int64_t expected = std::clamp<int64_t>(mapping.Map(note).note, 0, 127);
        ASSERT_EQ(RemapNote(settings, 4, static_cast<uint8_t>(note), 100).note, expected)
            << scale.Text() << " " << transform.index() << " " << note;
        // The other channels are untouched.
        ASSERT_EQ(RemapNote(settings, 3, static_cast<uint8_t>(note), 100).note, note);
      }
      EXPECT_EQ(fields.scales[4], scale);
    }
  }
}

// The help's example, as a person would type it: C major mirrored around E3
// is slope -1, base 64, and this table on the line's output.
TEST(ScaleTransforms, InversionAroundE3InCMajorIsWrittenAsTyped) {
  const ScaleTransform transform = DiatonicInversion{{64, 64}};
  const TransformSettings written =
      WriteAsSettings(std::get<ScaleMapping>(ScaleMapping::Make(Major(), transform)), Major(), transform);
  EXPECT_EQ(written.slope, -1);
  EXPECT_EQ(written.base, 64);
  // The shifts are indexed by the pitch class of what the line gives, not of the input. Note 72
  // gives 128 - 72 = 56, a G#; entry 8 is -1, so the result is 55. Note 64 stays on 64, where
  // entry 4 is 0.
  EXPECT_EQ(written.shifts, (PitchShifts{-1, -1, -1, -1, 0, -1, -1, -1, -1, 0, 0, 0}));
  // This table goes by the input's pitch class instead: the two marked entries, 3 and 8, are D#
  // and G#, the notes that land on halves. By the line's output they would be 5 and 0.
  EXPECT_EQ(written.rounded, (std::array<bool, 12>{false, false, false, true, false, false, false, false, true, false,
                                                   false, false}));
}

TEST(ScaleText, NotesScalesAndAxesReadBack) {
  // Octaves are numbered so that note 60 is C3, which makes the lowest note C-2 and the highest
  // G8.
  EXPECT_EQ(NoteName(60), "C3");
  EXPECT_EQ(NoteName(0), "C-2");
  EXPECT_EQ(NoteName(127), "G8");
  EXPECT_EQ(ParseNote("F#3"), 66);
  EXPECT_EQ(ParseNote("C-1"), 12);
  EXPECT_EQ(ParseNote("64"), 64);
  // G8 is 127 already, so G#8 would be 128, out of range like the plain number below.
  EXPECT_EQ(ParseNote("G#8"), std::nullopt);
  EXPECT_EQ(ParseNote("H3"), std::nullopt);
  EXPECT_EQ(ParseNote("128"), std::nullopt);
  EXPECT_EQ(ParseAxis("E3-F3").value().upper, 65);
  // The hyphen is both a minus sign and the separator here, so the text has to be split at the
  // second one, into C-1 and D-1.
  EXPECT_EQ(ParseAxis("C-1-D-1").value().lower, 12);
  EXPECT_EQ(ParseAxis("F3-E3"), std::nullopt);
  std::string why;
  EXPECT_EQ(ParseScale("D:dorian", why), Scale::Named(2, ScaleMode::kDorian));
  const std::optional<Scale> own = ParseScale("C:C,D,E,G,A", why);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pitchClasses, Scale::Named(0, ScaleMode::kMajorPentatonic).pitchClasses);
  // A scale given as a list of notes is written back as that list, even though its pitch classes
  // equal those of a named mode.
  EXPECT_EQ(own->Text(), "C:C,D,E,G,A");
  EXPECT_EQ(ParseScale("C:majr", why), std::nullopt);
  EXPECT_EQ(ParseScale("D:C,E,G", why), std::nullopt);  // the tonic is not in the set
  EXPECT_NE(why.find("D"), std::string::npos);
}

}  // namespace
}  // namespace varnel
