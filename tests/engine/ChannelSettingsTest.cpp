/*
 * Checks how text fields become per-channel settings and how those settings turn one incoming note
 * into an outgoing one. Defaults and WithLine build the settings that most tests start from; they
 * then change single array entries before calling the mapping. A note passes through the channel's
 * line, truncation, the optional pitch-class shift, the register octaves and last the range, so
 * several cases use values for which another order would give a different result. The remaining
 * tests cover the error text for bad fields, the lines echoed to the log and the choice of
 * register octaves.
 */
#include "engine/ChannelSettings.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>

#include "TestSupport.h"
#include "engine/NumberText.h"

namespace varnel {
namespace {

// The default texts go through the real parsing here, so a broken default makes nearly every test
// below fail, not just those on ReadSettings.
TChannelSettings Defaults() { return ReadSettings(SettingsFields::Defaults()); }

// Changes one channel and leaves the other fifteen at slope 1 and base 60. The line is base +
// slope * (note - base), so the base is the note that stays put: slope -1 around 60 takes 64 to 60
// - 4 = 56.
TChannelSettings WithLine(int channel, double slope, double base) {
  TChannelSettings settings = Defaults();
  settings.Slope[channel] = slope;
  settings.Base[channel] = base;
  return settings;
}

// noteIn is an int because a data byte above 127 is also a valid case; noteOut is the expected
// note after truncation and limiting.
struct LineCase {
  double slope;
  double base;
  int noteIn;
  int noteOut;
};

class RemapNoteLine : public testing::TestWithParam<LineCase> {};

TEST_P(RemapNoteLine, MapsThroughTheChannelsLine) {
  const LineCase& c = GetParam();
  // The same line on another channel must not leak into channel 5.
  const TChannelSettings settings = WithLine(5, c.slope, c.base);
  EXPECT_EQ(RemapNote(settings, 5, c.noteIn, 100).note, c.noteOut);
  // Channel 4 still has the default line, which returns the note itself, but the limit to 127
  // applies there too: 200 comes out as 127, hence the min.
  EXPECT_EQ(RemapNote(settings, 4, c.noteIn, 100).note, std::min(c.noteIn, 127));
}

// Truncation is toward zero, so 60 + 0.5 * 5 = 62.5 gives 62. In the DBL_MAX rows the product
// overflows to an infinity and adding the base leaves it infinite: (0 - DBL_MAX) * DBL_MAX is
// minus infinity, which must end at 0. Converting such a double to an integer is undefined in C++,
// so the value has to be limited while it is still floating point.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, RemapNoteLine,
    testing::Values(LineCase{-1, 60, 64, 56}, LineCase{-1, 60, 72, 48}, LineCase{-1, 62, 60, 64},
                    LineCase{0, 60, 0, 60}, LineCase{0, 60, 127, 60}, LineCase{0, 60.9, 90, 60},
                    LineCase{0.5, 60, 65, 62},                              // 62.5 truncated
                    LineCase{0.5, 60, 55, 57},                              // 57.5 truncated
                    LineCase{2, 60, 100, 127},                              // 140 limited
                    LineCase{2, 60, 20, 0},                                 // -20 limited
                    LineCase{1, 60, 200, 127},                              // a data byte above 127
                    LineCase{-1, 0.5, 1, 0},                                // -0 truncates to 0
                    LineCase{1.5, 0, 1, 1},                                 // 1.5 truncates to 1
                    LineCase{1e300, 60, 61, 127}, LineCase{1e300, 60, 59, 0},  // absurd slopes
                    LineCase{-1e300, 60, 61, 0}, LineCase{DBL_MAX, DBL_MAX, 0, 0},
                    LineCase{DBL_MAX, -DBL_MAX, 255, 127}, LineCase{0, -1e18, 60, 0}, LineCase{0, 1e18, 60, 127}));

TEST(RemapNote, DefaultsKeepEveryNoteAndVelocity) {
  const TChannelSettings settings = Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    for (int note = 0; note < 128; ++note) {
      // The velocity 127 - note differs from the note for every note, since 127 is odd. A mix-up
      // of the two bytes would therefore fail at once.
      const NoteBytes out = RemapNote(settings, ch, note, static_cast<uint8_t>(127 - note));
      ASSERT_EQ(out.note, note);
      ASSERT_EQ(out.velocity, 127 - note);
    }
  }
}

// Muting works through the velocity alone: a note-on with velocity 0 counts as a note-off in MIDI,
// so the channel falls silent while the event stays in place. The note is still mapped, 64 to 56.
TEST(RemapNote, MuteZeroesTheVelocityAndKeepsTheNote) {
  TChannelSettings settings = WithLine(3, -1, 60);
  settings.Mute[3] = 1;
  EXPECT_EQ(RemapNote(settings, 3, 64, 90).note, 56);
  EXPECT_EQ(RemapNote(settings, 3, 64, 90).velocity, 0);
  EXPECT_EQ(RemapNote(settings, 2, 64, 90).velocity, 90);
}

// pitchClass is the index into PitchShift, from 0 for C to 11 for B. It names the class of the
// note after the line has been applied, not of noteIn.
struct ShiftCase {
  double slope;
  double base;
  int pitchClass;
  int32_t shift;
  int noteIn;
  int noteOut;
};

class RemapNoteShift : public testing::TestWithParam<ShiftCase> {};

// Each case sets a single entry of the shift table. That table is shared by the channels, while
// ShiftOn decides per channel whether it is used.
TEST_P(RemapNoteShift, AppliesTheShiftOfTheMappedNotesClass) {
  const ShiftCase& c = GetParam();
  TChannelSettings settings = WithLine(0, c.slope, c.base);
  settings.PitchShift[c.pitchClass] = c.shift;
  settings.ShiftOn[0] = 1;
  EXPECT_EQ(RemapNote(settings, 0, c.noteIn, 64).note, c.noteOut);
  settings.ShiftOn[0] = 0;  // without the switch the shift table is ignored
  EXPECT_EQ(RemapNote(settings, 0, c.noteIn, 64).note, RemapNote(WithLine(0, c.slope, c.base), 0, c.noteIn, 64).note);
}

// The class is taken before the limit, so it must also be right for negative notes. With slope 2,
// 29 maps to -2; C++ gives -2 % 12 = -2, which has to be wrapped to 10 before it can index the
// table. Limiting first would turn -2 into 0 and pick the shift of C. The last two cases need a
// sum wider than 32 bits: 64 + INT32_MAX would overflow an int32_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemapNoteShift,
    testing::Values(ShiftCase{1, 60, 1, -1, 61, 60}, ShiftCase{1, 60, 1, -1, 73, 72},
                    ShiftCase{1, 60, 1, -1, 62, 62},  // D is left alone
                    ShiftCase{-1, 60, 8, 2, 64, 58},  // 64 mirrors to 56 (G#), whose shift applies
                    ShiftCase{1, 60, 7, 5, 127, 127},  // carried past 127, limited
                    ShiftCase{1, 60, 0, -5, 0, 0},     // carried below 0, limited
                    ShiftCase{2, 60, 10, 9, 29, 7},     // -2 is class 10 (A#): -2 + 9
                    ShiftCase{-1, -0.5, 11, 7, 0, 6},   // -1 is class 11 (B): -1 + 7
                    ShiftCase{2, 60, 10, 1, 29, 0},     // -2 + 1 is still below 0, limited
                    ShiftCase{1, 60, 4, INT32_MAX, 64, 127}, ShiftCase{1, 60, 4, INT32_MIN, 64, 0}));

TEST(RemapNote, ShiftOnWithAZeroTableChangesNothing) {
  TChannelSettings settings = WithLine(2, -1, 62);
  const TChannelSettings plain = settings;
  settings.ShiftOn[2] = 1;
  // Slope -1 around 62 gives 124 - note, so inputs from 125 up map below 0. The loop thus also
  // covers class lookups for negative notes.
  for (int note = 0; note < 256; ++note) {
    ASSERT_EQ(RemapNote(settings, 2, note, 1).note, RemapNote(plain, 2, note, 1).note) << note;
  }
}

// Indexes count from 0 while the names shown to the user count from Ch1. Neighbouring entries that
// were not set are checked too, so a value written to the wrong place or to a whole row is
// noticed.
TEST(ReadSettings, TakesEveryFieldToItsPlace) {
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = "-1";  // Ch1 slope
  fields.SlopeText(15) = "0.5";  // Ch16 slope
  fields.BaseText(2) = "62";  // Ch3 base
  fields.ShiftText(1) = "-1";  // C#
  fields.ShiftText(11) = "4";  // B
  fields.Mute(9) = true;  // Ch10 mute
  fields.ShiftOn(0) = true;  // Ch1 shift on
  const TChannelSettings settings = ReadSettings(fields);
  EXPECT_EQ(settings.Slope[0], -1);
  EXPECT_EQ(settings.Slope[15], 0.5);
  EXPECT_EQ(settings.Slope[1], 1);
  EXPECT_EQ(settings.Base[2], 62);
  EXPECT_EQ(settings.Base[0], 60);
  EXPECT_EQ(settings.PitchShift[1], -1);
  EXPECT_EQ(settings.PitchShift[11], 4);
  EXPECT_EQ(settings.Mute[9], 1);
  EXPECT_EQ(settings.Mute[0], 0);
  EXPECT_EQ(settings.ShiftOn[0], 1);
  EXPECT_EQ(settings.ShiftOn[9], 0);
}

// index is a position in the flat texts array, where the slopes come first: 2 is the slope of Ch3.
// namedAs is the part of the message that must identify the field.
struct BadFieldCase {
  int index;
  const char* text;
  const char* namedAs;
};

class ReadSettingsBadField : public testing::TestWithParam<BadFieldCase> {};

TEST_P(ReadSettingsBadField, NamesTheFieldAndItsText) {
  SettingsFields fields = SettingsFields::Defaults();
  fields.texts[GetParam().index] = GetParam().text;
  try {
    ReadSettings(fields);
    FAIL() << "no error";
  } catch (const ConversionError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(GetParam().namedAs), std::string::npos) << message;
    // The rejected text must appear in quotes exactly as entered, so that the user can find it.
    EXPECT_NE(message.find(std::string("'") + GetParam().text + "'"), std::string::npos) << message;
  }
}

// "6O" ends in the letter O, so a parser that stops after the leading digit and accepts 6 would
// fail here. "1.5" is a valid number but not a whole one, which a shift has to be.
INSTANTIATE_TEST_SUITE_P(Fields, ReadSettingsBadField,
                         testing::Values(BadFieldCase{2, "abc", "Ch3 の 傾き"},
                                         BadFieldCase{SettingsFields::BaseField(15), "6O", "Ch16 の 基準"},
                                         BadFieldCase{SettingsFields::ShiftField(1), "1.5", "シフト C#"},
                                         BadFieldCase{SettingsFields::ShiftField(10), "x", "シフト A#"}));

TEST(ReadSettings, StopsAtTheFirstBadFieldInOrder) {
  // Slopes come before bases, bases before shifts: the slope is reported.
  SettingsFields fields = SettingsFields::Defaults();
  fields.ShiftText(0) = "bad-shift";
  fields.BaseText(0) = "bad-base";
  // The bad slope sits on a later channel than the bad base. It is still reported first, which
  // shows that the order goes by kind of field and not channel by channel.
  fields.SlopeText(7) = "bad-slope";
  try {
    ReadSettings(fields);
    FAIL() << "no error";
  } catch (const ConversionError& error) {
    EXPECT_NE(std::string(error.what()).find("bad-slope"), std::string::npos) << error.what();
  }
  // With the slope repaired, the next error in order must surface. The shift is still bad, so the
  // base has to win over it.
  fields.SlopeText(7) = "1";
  EXPECT_THROW(
      {
        try {
          ReadSettings(fields);
        } catch (const ConversionError& error) {
          EXPECT_NE(std::string(error.what()).find("bad-base"), std::string::npos) << error.what();
          // Rethrown so that EXPECT_THROW sees the exception; the inner catch is there only to
          // look at the message.
          throw;
        }
      },
      ConversionError);
}

std::vector<std::string> Echo(const TChannelSettings& settings) {
  test::RecordingLog log;
  EchoSettings(settings, log);
  return log.lines;
}

TEST(EchoSettings, DefaultLines) {
  const std::vector<std::string> lines = Echo(Defaults());
  // An ASSERT, because the lines are indexed below and a shorter vector would be read past its
  // end.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "ch 0設定＝1.00,60.00,0");
  EXPECT_EQ(lines[9], "ch 9設定＝1.00,60.00,0");
  EXPECT_EQ(lines[15], "ch15設定＝1.00,60.00,0");
}

// The log counts channels from 0, padded to two places, unlike the error messages, which start at
// Ch1. Channel 2 has only its shift switched on, and its line must equal the default one.
TEST(EchoSettings, PrintsSlopeBaseAndMuteButNeverTheShift) {
  TChannelSettings settings = WithLine(1, -1, 62.345);
  settings.Mute[1] = 1;
  settings.ShiftOn[2] = 1;
  settings.Slope[3] = 0.125;  // rounds half to even on the exact binary value
  settings.Base[4] = 1e12;
  const std::vector<std::string> lines = Echo(settings);
  EXPECT_EQ(lines[1], "ch 1設定＝-1.00,62.34,1");  // the double nearest 62.345 lies below it
  EXPECT_EQ(lines[2], "ch 2設定＝1.00,60.00,0");
  EXPECT_EQ(lines[3], "ch 3設定＝0.12,60.00,0");
  EXPECT_EQ(lines[4], "ch 4設定＝1.00,1000000000000.00,0");
}

TEST(EchoSettings, DecimalMarkIsAPointUnderACommaLocale) {
  test::TempDir folder;
  if (!test::UseCommaDecimalLocale(folder.Root())) GTEST_SKIP() << "no comma-decimal locale can be built here";
  char printed[16];
  // Proves that the locale change took effect; otherwise the check on the log would pass without
  // testing anything.
  std::snprintf(printed, sizeof printed, "%3.2f", 1.0);
  EXPECT_STREQ(printed, "1,00");  // the C library now prints a comma ...
  const std::vector<std::string> lines = Echo(WithLine(0, -1, 62.5));
  // The locale belongs to the whole process, so it is put back before anything else runs. The
  // check above is an EXPECT, which does not leave the test, so this line is reached even when it
  // fails.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(lines[0], "ch 0設定＝-1.00,62.50,0");  // ... and the log still a point
  EXPECT_EQ(StrToFloat("0.5"), 0.5);
}

// The range step: clamp limits to the range's ends; fold moves by the fewest
// whole octaves into it, and where none fits, gives the end it was beyond.
struct RangeCase {
  // Also becomes the name of the generated test, so it must be unique within the suite and made of
  // letters, digits and underscores only.
  const char* name;
  // The note before any limit, which can lie far outside 0 to 127, hence 64 bits.
  int64_t value;
  ChannelRepairs repairs;
  int note;
  Clamp clamp;
  // True only when whole octaves brought the value into the range; clamp is then kNone. A fold
  // that finds no place reports the end it gave through clamp instead.
  bool folded;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RangeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class RangeStepCases : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeStepCases, GiveTheNoteAndWhatHappened) {
  const RangeCase& c = GetParam();
  const NoteResult result = RangeStep(c.value, c.repairs);
  EXPECT_EQ(result.note, c.note);
  EXPECT_EQ(result.clamp, c.clamp);
  EXPECT_EQ(result.folded, c.folded);
}

// outOfRange is left at its default, which limits to the ends. An empty ChannelRepairs does the
// same with the range 0 to 127.
constexpr ChannelRepairs kClamp48To72{.low = 48, .high = 72};
constexpr ChannelRepairs kFold48To72{.low = 48, .high = 72, .outOfRange = OutOfRange::kFold};
// Six notes wide, so only half of the twelve pitch classes have a place in it.
constexpr ChannelRepairs kFold60To65{.low = 60, .high = 65, .outOfRange = OutOfRange::kFold};

// The number of octaves is the distance to the nearer end divided by 12, rounded up: 30 is 18
// below 48, so it moves two octaves to 54, while 36 is exactly 12 below and lands on 48. The
// values of 10^15 need this as arithmetic, since stepping by octaves would take some 8 * 10^13
// rounds.
INSTANTIATE_TEST_SUITE_P(
    Values, RangeStepCases,
    testing::Values(RangeCase{"DefaultInside", 64, {}, 64, Clamp::kNone, false},
                    RangeCase{"DefaultBelowIsZero", -20, {}, 0, Clamp::kLow, false},
                    RangeCase{"DefaultAboveIs127", 140, {}, 127, Clamp::kHigh, false},
                    RangeCase{"ClampBelow", 40, kClamp48To72, 48, Clamp::kLow, false},
                    RangeCase{"ClampAbove", 80, kClamp48To72, 72, Clamp::kHigh, false},
                    RangeCase{"ClampAtTheEnds", 48, kClamp48To72, 48, Clamp::kNone, false},
                    RangeCase{"FoldBelowByOneOctave", 40, kFold48To72, 52, Clamp::kNone, true},
                    RangeCase{"FoldBelowOntoTheEnd", 36, kFold48To72, 48, Clamp::kNone, true},
                    RangeCase{"FoldBelowByTwoOctaves", 30, kFold48To72, 54, Clamp::kNone, true},
                    RangeCase{"FoldAboveByOneOctave", 80, kFold48To72, 68, Clamp::kNone, true},
                    RangeCase{"FoldAboveOntoTheEnd", 84, kFold48To72, 72, Clamp::kNone, true},
                    RangeCase{"FoldFarBelow", -1'000'000'000'000'000, kFold48To72, 56, Clamp::kNone, true},
                    RangeCase{"FoldFarAbove", 1'000'000'000'000'000, kFold48To72, 64, Clamp::kNone, true},
                    // A range narrower than an octave: 58 + 12 = 70 overshoots, so 58 gives 60;
                    // 67 - 12 = 55 undershoots, so 67 gives 65; 50 + 12 = 62 fits.
                    RangeCase{"NarrowOvershootFromBelow", 58, kFold60To65, 60, Clamp::kLow, false},
                    RangeCase{"NarrowOvershootFromAbove", 67, kFold60To65, 65, Clamp::kHigh, false},
                    RangeCase{"NarrowFits", 50, kFold60To65, 62, Clamp::kNone, true}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(ApplyNoteRule, TheRegisterComesBeforeTheRange) {
  TChannelSettings settings = WithLine(2, -1, 60);  // 48 -> 72
  settings.Repairs[2] = kClamp48To72;
  settings.RegisterOctaves[2] = -1;
  EXPECT_EQ(ApplyNoteRule(settings, 2, 48).note, 60);  // 72 - 12
  // The case that proves the order: limiting 80 to 72 first and then moving down an octave would
  // give 60 instead of 68.
  EXPECT_EQ(ApplyNoteRule(settings, 2, 40).note, 68);  // 80 - 12
  // In the other order 30 would be raised to 48 and then dropped to 36, outside the range. With
  // the range last, the result stays within it.
  const NoteResult below = ApplyNoteRule(settings, 2, 90);  // 30 - 12 = 18, limited to 48
  EXPECT_EQ(below.note, 48);
  EXPECT_EQ(below.clamp, Clamp::kLow);
  // Another channel is left alone.
  EXPECT_EQ(ApplyNoteRule(settings, 3, 48).note, 48);
  // RemapNote must give the same note as ApplyNoteRule, so the register counts in the conversion
  // itself too.
  EXPECT_EQ(RemapNote(settings, 2, 48, 100).note, 60);
}

// k brings the mean of the results closest to the mean of the inputs; a tie
// goes to the smaller |k|.
struct RegisterCase {
  // inputs and results are sums over count notes, not means: 120 and 96 with a count of 2 stand
  // for means of 60 and 48. The results may be negative.
  int64_t inputs;
  int64_t results;
  uint64_t count;
  int64_t octaves;
};

// The gap between the means is rounded to whole octaves, with halves going toward zero: 60 against
// 42 is 18, or 1.5 octaves, and gives 1, while 19 gives 2. A count of 0 has no mean and must give
// 0 without dividing. In the last row the gap is 10^15 + 120, too large for 32 bits.
TEST(RegisterOctaves, TheNearestWholeOctaveTiesToTheSmallerOne) {
  const RegisterCase cases[] = {
      {60, 60, 1, 0},      {60, 72, 1, -1},    {60, 48, 1, 1},     {60, 66, 1, 0},  // half an octave: a tie
      {60, 54, 1, 0},      {60, 67, 1, -1},    {60, 53, 1, 1},     {120, 96, 2, 1},  // means 60 and 48
      {300, 360, 5, -1},   {0, 0, 0, 0},       {60, 42, 1, 1},     {60, 41, 1, 2},  // 18 is a tie; 19 is not
      {60, -1'000'000'000'000'060, 1, 83'333'333'333'343},
  };
  for (const RegisterCase& c : cases) {
    EXPECT_EQ(RegisterOctaves(c.inputs, c.results, c.count), c.octaves)
        << c.inputs << " " << c.results << " " << c.count;
  }
}

TEST(ReadSettings, ARangeWhoseLowEndIsAboveItsHighEndIsRefused) {
  SettingsFields fields = SettingsFields::Defaults();
  // repairs is indexed from 0, so entry 4 must be reported as Ch5.
  fields.repairs[4] = {.low = 70, .high = 60};
  try {
    ReadSettings(fields);
    FAIL() << "no error";
  } catch (const ConversionError& error) {
    EXPECT_STREQ(error.what(), "設定の Ch5 の 音域: 70〜60 は 0〜127 で下限が上限以下の範囲ではありません");
  }
  fields.repairs[4] = {.low = 60, .high = 70, .outOfRange = OutOfRange::kFold};
  // Compares the whole struct, so the fold choice must survive reading along with both ends.
  EXPECT_EQ(ReadSettings(fields).Repairs[4], fields.repairs[4]);
}

}  // namespace
}  // namespace varnel
