// Settings files: the reader's table of cases, the writer's layout, numbers
// that come back as the same conversion, and saving whole or not at all.
#include "engine/SettingsFile.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "TestSupport.h"
#include "engine/NumberText.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;


// A file that sets something of every kind.
constexpr const char* kFullFile = R"({
  "varnel_settings": 1,
  "description": "試し",
  "running_status": true,
  "channels": [
    { "channel": 1, "slope": -1, "base": 63.5, "shift_on": true, "mute": false, "memo": "ベース" },
    { "channel": 16, "slope": 0.1, "base": -0.0, "shift_on": false, "mute": true, "memo": "" }
  ],
  "shift": { "C": 0, "C#": -1, "D": 0, "D#": 0, "E": 12, "F": 0, "F#": 0, "G": 0, "G#": 0, "A": 0, "A#": 0, "B": -2147483648 }
})";

// The file names channels 1 and 16 only, so comparing whole arrays against edited defaults also
// shows that channels 2 to 15 stay untouched. Channel numbers in the file count from 1 and the
// accessors from 0, so channel 16 is index 15.
TEST(SettingsFileRead, AFullFileSetsEveryKindOfField) {
  const SettingsReadOutcome outcome = ParseSettingsText(kFullFile);
  // The streamed message is evaluated only when the assertion fails, so problem is dereferenced
  // only when it holds a value. The ASSERT form also ends the test there, before settings of a
  // refused file are compared.
  ASSERT_FALSE(outcome.problem) << SettingsProblemMessage(*outcome.problem, "full.json");
  SettingsFields expected = SettingsFields::Defaults();
  expected.readRunningStatus = true;
  expected.SlopeText(0) = "-1";
  expected.BaseText(0) = "63.5";
  expected.ShiftOn(0) = true;
  expected.memos[0] = "ベース";
  expected.SlopeText(15) = "0.1";
  // The file says -0.0, and the field holds "-0": a number is stored as text made from its double,
  // not as the characters found in the file.
  expected.BaseText(15) = "-0";
  expected.Mute(15) = true;
  // An empty memo in the file is a value in its own right and is stored as such.
  expected.memos[15] = "";
  // Shift texts are indexed by pitch class counted from C, so C# is 1, E is 4 and B is 11. The
  // value for B is the lowest 32-bit integer, the edge of what a shift may be.
  expected.ShiftText(1) = "-1";
  expected.ShiftText(4) = "12";
  expected.ShiftText(11) = "-2147483648";
  // This is a reference into outcome, so it is usable only while outcome lives.
  const LoadedSettings& loaded = outcome.settings;
  EXPECT_EQ(loaded.fields.texts, expected.texts);
  EXPECT_EQ(loaded.fields.checks, expected.checks);
  EXPECT_EQ(loaded.fields.memos, expected.memos);
  EXPECT_TRUE(loaded.fields.readRunningStatus);
  EXPECT_EQ(loaded.description, "試し");
  EXPECT_TRUE(loaded.skippedKeys.empty());
  // The texts are what a conversion reads: -0 keeps its sign.
  EXPECT_TRUE(std::signbit(ReadSettings(loaded.fields).Base[15]));
}

// Files that load, and what they leave at the defaults.
struct LoadCase {
  const char* name;
  const char* text;
  // What differs from the defaults, applied to a copy of them.
  void (*expect)(SettingsFields&);
  // Keys the reader did not know, in the order they stand in the file. A key inside a channel
  // entry carries that channel's number even when it comes before "channel": in the case below
  // "swing" is read first and is still listed as {"swing", 3}.
  std::vector<SettingsKey> skipped;
};

class SettingsFileLoads : public testing::TestWithParam<LoadCase> {};

// Each case describes its difference from the defaults, so a field that changes without being
// asked for fails the comparison as surely as one that is missing. The texts, checks, memos,
// running status, repairs and skipped keys are compared separately, so a failure shows which part
// went wrong.
TEST_P(SettingsFileLoads, OverTheDefaults) {
  const SettingsReadOutcome outcome = ParseSettingsText(GetParam().text);
  ASSERT_FALSE(outcome.problem) << SettingsProblemMessage(*outcome.problem, "x.json");
  SettingsFields expected = SettingsFields::Defaults();
  // The edit runs on a fresh copy of the defaults, so one case cannot leak into the next.
  GetParam().expect(expected);
  EXPECT_EQ(outcome.settings.fields.texts, expected.texts);
  EXPECT_EQ(outcome.settings.fields.checks, expected.checks);
  EXPECT_EQ(outcome.settings.fields.memos, expected.memos);
  EXPECT_EQ(outcome.settings.fields.readRunningStatus, expected.readRunningStatus);
  EXPECT_EQ(outcome.settings.fields.repairs, expected.repairs);
  EXPECT_EQ(outcome.settings.skippedKeys, GetParam().skipped);
}

// The edits are lambdas without captures, because expect is a plain function pointer and a
// capturing lambda would not convert to it. Test names are built from the index, as the case names
// hold spaces and commas that googletest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileLoads,
    testing::Values(
        LoadCase{"version alone", R"({"varnel_settings": 1})", [](SettingsFields&) {}, {}},
        LoadCase{"empty channels", R"({"varnel_settings": 1, "channels": [], "shift": {}})", [](SettingsFields&) {}, {}},
        LoadCase{"a channel with one key", R"({"varnel_settings": 1, "channels": [{"channel": 10, "mute": true}]})",
                 [](SettingsFields& f) { f.Mute(9) = true; }, {}},
        LoadCase{"unknown keys are skipped and named in file order",
                 R"({"zeta": 1, "varnel_settings": 1, "channels": [{"swing": [0, 127], "channel": 3, "base": 62}],
                     "alpha": {}})",
                 [](SettingsFields& f) { f.BaseText(2) = "62"; },
                 {{"zeta"}, {"swing", 3}, {"alpha"}}},
        LoadCase{"integers with a zero fraction, a UTF-8 byte order mark",
                 "\xEF\xBB\xBF{\"varnel_settings\": 1.0, \"channels\": [{\"channel\": 2.0}], \"shift\": {\"G\": 7.0}}",
                 [](SettingsFields& f) { f.ShiftText(7) = "7"; }, {}},
        LoadCase{"numbers as the shortest text of the same double",
                 R"({"varnel_settings": 1, "channels": [{"channel": 1, "slope": 1e2, "base": 0.30000000000000004},
                     {"channel": 2, "slope": 5e-324, "base": 123456789012345678901234567890}]})",
                 [](SettingsFields& f) {
                   // 1e2 and 100 are the same double, and the shorter plain spelling is the one
                   // stored.
                   f.SlopeText(0) = "100";
                   // This double is the neighbour of 0.3, not 0.3 itself, so all seventeen digits
                   // are needed to get the same value back.
                   f.BaseText(0) = "0.30000000000000004";
                   // The smallest positive double; reading it as zero would lose the value without
                   // an error.
                   f.SlopeText(1) = "5e-324";
                   // The file gives thirty digits, more than a double can hold. The stored text
                   // has just enough digits to name the nearest double.
                   f.BaseText(1) = "1.2345678901234568e+29";
                 },
                 {}},
        LoadCase{"a channel's range and repairs; an older file leaves them at their defaults",
                 R"({"varnel_settings": 1, "channels": [{"channel": 4, "range": [36, 72], "out_of_range": "fold",
                     "keep_register": true, "collisions": "shorten"}, {"channel": 5, "collisions": "merge"}]})",
                 [](SettingsFields& f) {
                   // Repairs are indexed like channels, so channel 4 of the file is index 3. The
                   // two numbers of "range" become low and high, in that order, and each word of
                   // the file maps to one enum value.
                   f.repairs[3] = {.low = 36, .high = 72, .outOfRange = OutOfRange::kFold, .keepRegister = true,
                                   .collisions = CollisionRepair::kShorten};
                   // Channel 5 gives nothing but "collisions", so its range and its other repairs
                   // must remain as the defaults have them.
                   f.repairs[4].collisions = CollisionRepair::kMerge;
                 },
                 {}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return "case" + std::to_string(info.index); });

// Files that are refused whole: the refusal, the key it names, and words of
// the message.
struct RefusalCase {
  const char* text;
  // Compared apart from the message, so a change of wording cannot hide a refusal for the wrong
  // reason.
  SettingsRefusal refusal;
  const char* keyName;  // the key the refusal names, "" for none
  // The channel is 0 when the refusal is not tied to a channel known at that point. A number too
  // large is refused as it is met: with "channel": 9 before the slope the key carries 9, but in
  // {"base": -1e400, "channel": 2} the base comes first, so the key carries 0 and the message
  // names the second item instead.
  int keyChannel;
  // Fragments the message must contain, in no particular order. An empty list checks just the
  // refusal, the key and the file name.
  std::vector<std::string> messageHas;
};

class SettingsFileRefused : public testing::TestWithParam<RefusalCase> {};

// The refusal and its key are checked as data first, then the message is searched for fragments,
// so surrounding words may change without breaking a case.
TEST_P(SettingsFileRefused, WithAMessageThatNamesTheFileAndTheKey) {
  const SettingsReadOutcome outcome = ParseSettingsText(GetParam().text);
  // This must stop the test, since the lines below dereference problem.
  ASSERT_TRUE(outcome.problem) << GetParam().text;
  EXPECT_EQ(outcome.problem->refusal, GetParam().refusal);
  // The outer parentheses are needed: without them the preprocessor would split the macro argument
  // at the comma inside the braces.
  EXPECT_EQ(outcome.problem->key, (SettingsKey{GetParam().keyName, GetParam().keyChannel}));
  const std::string message = SettingsProblemMessage(*outcome.problem, "bad.json");
  EXPECT_NE(message.find("bad.json"), std::string::npos) << message;
  for (const std::string& words : GetParam().messageHas) {
    EXPECT_NE(message.find(words), std::string::npos) << message << " lacks " << words;
  }
}

using R = SettingsRefusal;
const char* const kNoJsonWords = "JSON ではありません";

// Byte positions in messages count from 1: in {"varnel_settings": 1,} the stray closing brace is
// byte 23. The version is judged before the rest, so version 2 with "channels": 5 is refused for
// its version and not for the wrong type. Several cases sit just past a limit: channels 0 and 17,
// note 128, shift 2147483648, and 2e308, which is above the largest double.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileRefused,
    testing::Values(
        // Not JSON, or not the settings' object.
        RefusalCase{"", R::kNotJson, "", 0, {kNoJsonWords}},
        RefusalCase{"slope=1", R::kNotJson, "", 0, {kNoJsonWords, "1 バイト目"}},
        RefusalCase{"MThd\x00\x00\x00\x06", R::kNotJson, "", 0, {kNoJsonWords}},
        RefusalCase{R"({"varnel_settings": 1,})", R::kNotJson, "", 0, {"23 バイト目"}},
        RefusalCase{R"({"varnel_settings": 1} {})", R::kNotJson, "", 0, {kNoJsonWords}},
        RefusalCase{"[1]", R::kNotAnObject, "", 0, {"オブジェクト"}},
        // The version.
        RefusalCase{R"({"channels": []})", R::kNoVersion, "varnel_settings", 0, {"\"varnel_settings\" がありません"}},
        RefusalCase{R"({"varnel_settings": 2, "channels": 5})", R::kUnsupportedVersion, "varnel_settings", 0,
                    {"形式の版 2", "版 1 まで"}},
        RefusalCase{R"({"varnel_settings": 0})", R::kUnsupportedVersion, "varnel_settings", 0, {"形式の版 0"}},
        RefusalCase{R"({"varnel_settings": "1"})", R::kWrongType, "varnel_settings", 0, {"整数ではありません"}},
        // Each wrong type.
        RefusalCase{R"({"varnel_settings": 1, "running_status": 1})", R::kWrongType, "running_status", 0,
                    {"\"running_status\" の値が true か false ではありません"}},
        RefusalCase{R"({"varnel_settings": 1, "description": ["a"]})", R::kWrongType, "description", 0, {"文字列"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": {}})", R::kWrongType, "channels", 0, {"配列"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 1}, 2]})", R::kWrongType, "channels", 0,
                    {"\"channels\" の 2 番目の項目がオブジェクト"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": "1"}]})", R::kWrongType, "channel", 0,
                    {"1 番目の項目の \"channel\" の値が整数ではありません"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 4, "slope": "-1"}]})", R::kWrongType,
                    "slope", 4, {"チャンネル 4 の \"slope\" の値が数ではありません"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "base": null}]})", R::kWrongType,
                    "base", 5, {"チャンネル 5 の \"base\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 6, "shift_on": 1}]})", R::kWrongType,
                    "shift_on", 6, {"チャンネル 6 の \"shift_on\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 7, "mute": "yes"}]})", R::kWrongType,
                    "mute", 7, {"チャンネル 7 の \"mute\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 8, "memo": 8}]})", R::kWrongType,
                    "memo", 8, {"チャンネル 8 の \"memo\" の値が文字列ではありません"}},
        RefusalCase{R"({"varnel_settings": 1, "shift": [0]})", R::kWrongType, "shift", 0, {"\"shift\" の値が"}},
        RefusalCase{R"({"varnel_settings": 1, "shift": {"E": "-1"}})", R::kWrongType, "shift.E", 0,
                    {"\"shift\" の \"E\" の値が整数ではありません"}},
        // Values out of range.
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 0}]})", R::kChannelOutOfRange, "channel", 0,
                    {"値 0 は 1〜16 のチャンネル番号ではありません"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 16}, {"channel": 17}]})",
                    R::kChannelOutOfRange, "channel", 0, {"2 番目の項目の \"channel\" の値 17"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 2.5}]})", R::kChannelOutOfRange, "channel", 0,
                    {"2.5"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"slope": 2}]})", R::kNoChannel, "", 0,
                    {"1 番目の項目に \"channel\" がありません"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 3}, {"channel": 3}]})", R::kChannelTwice,
                    "channel", 3, {"チャンネル 3 が \"channels\" に 2 回あります"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 9, "slope": 1e999}]})", R::kNotFinite,
                    "slope", 9, {"チャンネル 9 の \"slope\" の数が大きすぎます"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 1}, {"base": -1e400, "channel": 2}]})",
                    R::kNotFinite, "base", 0, {"\"channels\" の 2 番目の項目の \"base\" の数が大きすぎます"}},
        RefusalCase{R"({"varnel_settings": 1, "shift": {"C": 1, "F": 2e308}})", R::kNotFinite, "shift.F", 0,
                    {"\"shift\" の \"F\""}},
        RefusalCase{R"({"varnel_settings": 1, "shift": {"D": 1.5}})", R::kShiftNotInteger, "shift.D", 0,
                    {"\"shift\" の \"D\" の値 1.5 は 32 ビットの整数ではありません"}},
        RefusalCase{R"({"varnel_settings": 1, "shift": {"D": 2147483648}})", R::kShiftNotInteger, "shift.D", 0,
                    {"2147483648"}},
        RefusalCase{R"({"varnel_settings": 1, "shift": {"H": 1}})", R::kUnknownNoteName, "shift.H", 0,
                    {"\"shift\" の \"H\" は音名"}},
        // A channel's range and repairs.
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 2, "range": 60}]})", R::kWrongType, "range", 2,
                    {"チャンネル 2 の \"range\" の値が配列"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 2, "range": [72, 60]}]})", R::kBadRange,
                    "range", 2, {"[72,60]", "下限が上限以下"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 2, "range": [0, 128]}]})", R::kBadRange,
                    "range", 2, {"0〜127"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 2, "range": [36]}]})", R::kBadRange, "range",
                    2, {"[36]"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 3, "out_of_range": "wrap"}]})",
                    R::kUnknownChoice, "out_of_range", 3, {"\"wrap\" は \"clamp\", \"fold\" のどれでもありません"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 3, "collisions": "cut"}]})", R::kUnknownChoice,
                    "collisions", 3, {"\"keep\", \"shorten\", \"merge\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 3, "collisions": 1}]})", R::kWrongType,
                    "collisions", 3, {"文字列"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 3, "keep_register": "yes"}]})", R::kWrongType,
                    "keep_register", 3, {"true か false"}},
        RefusalCase{R"({"varnel_settings": 1, "shift": {"A$": 1}})", R::kUnknownNoteName, "shift.A$", 0, {}},
        // A channel's own shift table and its scales.
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 4, "shift": {"H": 1}}]})", R::kUnknownNoteName,
                    "shift.H", 4, {"チャンネル 4 の \"shift\" の \"H\" は音名"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 4, "shift": {"D": 0.5}}]})",
                    R::kShiftNotInteger, "shift.D", 4, {"0.5"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 4, "shift": {"D": 1e999}}]})", R::kNotFinite,
                    "shift.D", 4, {"チャンネル 4 の \"shift\" の \"D\" の数が大きすぎます"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 4, "shift": [0]}]})", R::kWrongType, "shift", 4,
                    {"オブジェクト"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "scale": {"tonic": "C", "mode": "majr"}}]})",
                    R::kBadScale, "scale", 5, {"チャンネル 5 の \"scale\"", "\"major\"", "\"ritsu\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "scale": {"tonic": "H", "mode": "major"}}]})",
                    R::kBadScale, "scale", 5, {"\"tonic\" が音名"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "scale": {"tonic": "D", "mode": ["C", "E"]}}]})",
                    R::kBadScale, "scale", 5, {"主音"}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "target_scale": {"tonic": "C", "mode": ["C", "X"]}}]})",
                    R::kBadScale, "target_scale", 5, {"\"X\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "scale": {"tonic": "C"}}]})", R::kBadScale,
                    "scale", 5, {"\"mode\""}},
        RefusalCase{R"({"varnel_settings": 1, "channels": [{"channel": 5, "scale": "C:major"}]})", R::kWrongType,
                    "scale", 5, {"オブジェクト"}}));

// A channel's own table and its scales travel in its entry, and are written
// only for the channels that have them.
TEST(SettingsFileRead, AChannelsOwnTableAndScalesReadAndWriteBack) {
  // The entry mixes the two ways to write a mode: "scale" uses a name, "target_scale" a list of
  // notes. Its shift table gives two of the twelve pitch classes.
  const SettingsReadOutcome outcome = ParseSettingsText(R"({"varnel_settings": 1, "channels": [
    {"channel": 3, "shift": {"C#": -1, "B": 2}, "scale": {"tonic": "D", "mode": "dorian"},
     "target_scale": {"tonic": "E", "mode": ["E", "F#", "G", "A", "B", "C#", "D"]}}]})");
  ASSERT_FALSE(outcome.problem);
  const SettingsFields& fields = outcome.settings.fields;
  // The braces set the twelve shifts to zero, which is what a pitch class left out of the table
  // must read as.
  PitchShifts expected{};
  expected[1] = -1;
  expected[11] = 2;
  EXPECT_EQ(fields.channelShifts[2], expected);
  // A scale's tonic is a pitch class, so D is 2. Naming the mode in the file must give the same
  // scale as building it by name.
  EXPECT_EQ(fields.scales[2], Scale::Named(2, ScaleMode::kDorian));
  // The next lines look inside this scale, so the test has to end here if there is none.
  ASSERT_TRUE(fields.targetScales[2]);
  // E, F#, G, A, B, C# and D are the notes of E dorian, so the pitch classes match the named
  // scale. Only these are compared, because the two scales differ in whether they carry a mode.
  EXPECT_EQ(fields.targetScales[2]->pitchClasses, Scale::Named(4, ScaleMode::kDorian).pitchClasses);
  EXPECT_FALSE(fields.targetScales[2]->mode);  // written as the user's own notes, and kept so
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (ch == 2) continue;
    // A table or scale given for channel 3 must not spread to the others; each of the fifteen
    // remaining channels has to be without all three.
    EXPECT_FALSE(fields.channelShifts[ch] || fields.scales[ch] || fields.targetScales[ch]) << ch;
  }
  const std::string written = SettingsText(fields);
  // The table comes back with its twelve pitch classes in order, the ones the file left out
  // written as 0. The named mode returns as its name and the listed one as its list, starting from
  // the tonic.
  EXPECT_NE(written.find(R"("collisions": "keep", "shift": { "C": 0, "C#": -1, "D": 0, "D#": 0, "E": 0, "F": 0, "F#": 0, "G": 0, "G#": 0, "A": 0, "A#": 0, "B": 2 }, "scale": { "tonic": "D", "mode": "dorian" }, "target_scale": { "tonic": "E", "mode": ["E", "F#", "G", "A", "B", "C#", "D"] } })"),
            std::string::npos)
      << written;
  // Four lines open the file up to "channels", sixteen hold the channels, and three follow: the
  // closing bracket, the shared shift table and the closing brace. That makes 23 newlines,
  // counting the final one.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 23) << "one line per channel, as without them";
  // Reading the written text again closes the loop, so a writer and a reader that disagree about
  // these keys show up here.
  const SettingsReadOutcome again = ParseSettingsText(written);
  ASSERT_FALSE(again.problem);
  EXPECT_EQ(again.settings.fields.channelShifts, fields.channelShifts);
  EXPECT_EQ(again.settings.fields.scales, fields.scales);
  EXPECT_EQ(again.settings.fields.targetScales, fields.targetScales);
}

// Both failures share one refusal. The missing file is told apart by its error number, the folder
// by the wording of its message.
TEST(SettingsFileRead, AFileThatIsNotThereOrAFolderIsRefusedWithTheReason) {
  test::TempDir dir;
  const SettingsReadOutcome missing = ReadSettingsFile(dir.Path("none.json").string());
  ASSERT_TRUE(missing.problem);
  EXPECT_EQ(missing.problem->refusal, SettingsRefusal::kCannotRead);
  EXPECT_EQ(missing.problem->error, ENOENT);
  const SettingsReadOutcome folder = ReadSettingsFile(dir.Root().string());
  ASSERT_TRUE(folder.problem);
  EXPECT_EQ(folder.problem->refusal, SettingsRefusal::kCannotRead);
  // The message shows the name passed to it, here "d", and not the path that was read, so the
  // caller decides how the file is called.
  EXPECT_EQ(SettingsProblemMessage(*folder.problem, "d"), "設定ファイル d を読めません: フォルダーです");
}

TEST(SettingsFileRead, AFileReadsAsItsText) {
  test::TempDir dir;
  // The end pointer comes from strlen, so the terminating NUL does not get into the file, where it
  // would be a stray byte after the JSON.
  const std::string path = dir.Write("full.json", test::Bytes(kFullFile, kFullFile + std::strlen(kFullFile)));
  const SettingsReadOutcome fromFile = ReadSettingsFile(path);
  ASSERT_FALSE(fromFile.problem);
  // The in-memory parse is the reference; its own result is checked field by field in the first
  // test.
  EXPECT_EQ(fromFile.settings.fields.texts, ParseSettingsText(kFullFile).settings.fields.texts);
  EXPECT_EQ(fromFile.settings.description, "試し");
}

// The channel goes in front of the key when there is one, and a key from the top level stands
// alone.
TEST(SettingsFileRead, MessagesForSkippedKeysNameTheChannel) {
  EXPECT_EQ(SkippedKeyMessage({"swing", 3}, "a.json"),
            "設定ファイル a.json の知らないキー チャンネル 3 の \"swing\" を読み飛ばしました");
  EXPECT_EQ(SkippedKeyMessage({"zeta"}, "a.json"), "設定ファイル a.json の知らないキー \"zeta\" を読み飛ばしました");
}

// The defaults as written: the layout, the key order, the final newline.
TEST(SettingsFileWrite, TheDefaultsInTheirLayout) {
  // The text is put together by hand so that a change of spacing, key order or line breaks in the
  // writer fails here. It has no "description" line, because that text belongs to the loaded
  // settings and not to the fields.
  std::string expected =
      "{\n"
      "  \"varnel_settings\": 1,\n"
      "  \"running_status\": false,\n"
      "  \"channels\": [\n";
  const SettingsFields defaults = SettingsFields::Defaults();
  for (int ch = 1; ch <= 16; ++ch) {
    // Default memos are taken from the fields rather than spelled out, which is why two of them
    // are pinned as literals at the end of the test. Entries are separated by commas and the
    // sixteenth has none, as JSON allows no trailing comma.
    expected += "    { \"channel\": " + std::to_string(ch) +
                ", \"slope\": 1, \"base\": 60, \"shift_on\": false, \"mute\": false, \"memo\": \"" +
                defaults.memos[ch - 1] +
                "\", \"range\": [0, 127], \"out_of_range\": \"clamp\", \"keep_register\": false, \"collisions\": "
                "\"keep\" }" +
                (ch < 16 ? ",\n" : "\n");
  }
  expected +=
      "  ],\n"
      "  \"shift\": { \"C\": 0, \"C#\": 0, \"D\": 0, \"D#\": 0, \"E\": 0, \"F\": 0, \"F#\": 0, \"G\": 0, \"G#\": 0, "
      "\"A\": 0, \"A#\": 0, \"B\": 0 }\n"
      "}\n";
  EXPECT_EQ(SettingsText(defaults), expected);
  EXPECT_EQ(defaults.memos[9], "dram");
  EXPECT_EQ(defaults.memos[10], "inst10");
}

TEST(SettingsFileWrite, FieldsAreWrittenAsAConversionReadsThem) {
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = " -1 ";       // blanks, as a conversion allows
  fields.BaseText(0) = "63.50";  // a trailing zero
  fields.SlopeText(1) = "1e-1";
  // JSON does not allow a leading plus sign, so copying this text unchanged would make a file the
  // reader refuses. It has to come out as 12.
  fields.ShiftText(4) = "+12";
  fields.ShiftOn(1) = true;
  // A memo with quotes and a backslash checks the escaping: both quotes and the backslash get a
  // backslash in front, while the Japanese characters are written as they are.
  fields.memos[0] = "\"引用\"\\";
  fields.readRunningStatus = true;
  const std::string text = SettingsText(fields);
  EXPECT_NE(text.find("  \"running_status\": true,\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({ "channel": 1, "slope": -1, "base": 63.5, "shift_on": false, "mute": false, "memo": "\"引用\"\\",)"),
            std::string::npos)
      << text;
  // Index 1 is channel 2. Its base was not touched and is written as the default 60, and 1e-1
  // comes out as 0.1.
  EXPECT_NE(text.find(R"({ "channel": 2, "slope": 0.1, "base": 60, "shift_on": true,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("E": 12,)"), std::string::npos) << text;
}

TEST(SettingsFileWrite, AFieldThatIsNotANumberRefusesWithTheConversionsMessage) {
  SettingsFields fields = SettingsFields::Defaults();
  fields.BaseText(2) = "abc";
  // The expected wording is taken from the conversion itself, so the two messages cannot drift
  // apart unnoticed.
  std::string conversionMessage;
  try {
    (void)ReadSettings(fields);
  } catch (const ConversionError& error) {
    conversionMessage = error.what();
  }
  // An empty message would mean that the conversion accepted "abc", and the comparison below would
  // then prove nothing.
  ASSERT_FALSE(conversionMessage.empty());
  test::TempDir dir;
  const SettingsSaveOutcome outcome = SaveSettingsFile(dir.Path("x.json").string(), fields);
  ASSERT_TRUE(outcome.fieldError);
  EXPECT_EQ(*outcome.fieldError, conversionMessage);
  EXPECT_EQ(SettingsSaveMessage(outcome, "x.json"), "設定を保存できません: " + conversionMessage);
  // The fields are checked before anything is put in place, so a refused save leaves no file
  // behind, not even an empty one.
  EXPECT_FALSE(fs::exists(dir.Path("x.json")));
}

// Written and read again, every field gives the same numbers to the bit.
TEST(SettingsFileWrite, ReadingWhatWasWrittenGivesTheSameConversion) {
  // One number for each of the sixteen channels, picked for what is easily lost on the way: the
  // sign of -0, the smallest positive and the largest finite double, fractions that binary cannot
  // hold exactly, and magnitudes written with an exponent.
  const char* const numbers[kChannelCount] = {
      "0.1",  "-0",          "1e-300", "5e-324", "123456789012345680000", "1.7976931348623157e308", "63.5", "-2.25",
      "1",    "0",           "6.02214076e23", "0.30000000000000004", "-1e22", "1e21", "2.5e-8", "100"};
  SettingsFields fields = SettingsFields::Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fields.SlopeText(ch) = numbers[ch];
    // Shifted by five places so that a channel's slope and base differ and a mix-up of the two
    // would show. Channel index 0 gets the number at 5, and index 12 wraps round to (12 + 5) % 16
    // = 1, the -0.
    fields.BaseText(ch) = numbers[(ch + 5) % kChannelCount];
    // Mute follows multiples of three and the shift follows even indices, so the patterns differ:
    // index 2 has its shift on but is not muted.
    fields.Mute(ch) = ch % 3 == 0;
    fields.ShiftOn(ch) = ch % 2 == 0;
    fields.memos[ch] = "メモ " + std::to_string(ch);
  }
  // The two ends of the 32-bit range.
  fields.ShiftText(0) = "2147483647";
  fields.ShiftText(1) = "-2147483648";
  const SettingsReadOutcome again = ParseSettingsText(SettingsText(fields));
  ASSERT_FALSE(again.problem) << SettingsProblemMessage(*again.problem, "x");
  // The numbers are compared and not the texts, since writing may respell a number: an exponent
  // typed as e23 can return as e+23 and still be the same double.
  const TChannelSettings before = ReadSettings(fields);
  const TChannelSettings after = ReadSettings(again.settings.fields);
  // Bit for bit, so that -0 and 0 differ.
  EXPECT_EQ(std::memcmp(before.Slope.data(), after.Slope.data(), sizeof before.Slope), 0);
  EXPECT_EQ(std::memcmp(before.Base.data(), after.Base.data(), sizeof before.Base), 0);
  EXPECT_EQ(before.PitchShift, after.PitchShift);
  EXPECT_EQ(before.Mute, after.Mute);
  EXPECT_EQ(before.ShiftOn, after.ShiftOn);
  EXPECT_EQ(again.settings.fields.checks, fields.checks);
  EXPECT_EQ(again.settings.fields.memos, fields.memos);
  // And the text written from what was read is the same text.
  EXPECT_EQ(SettingsText(again.settings.fields), SettingsText(fields));
}

TEST(SettingsFileSave, WritesANewFileAndReplacesAnOldOneKeepingItsPermissions) {
  test::TempDir dir;
  const std::string path = dir.Path("mine.json").string();
  SettingsFields fields = SettingsFields::Defaults();
  // The first save has no file to replace, the second one below has, so both paths are taken.
  ASSERT_TRUE(SaveSettingsFile(path, fields).Saved());
  EXPECT_EQ(test::ReadText(path), SettingsText(fields));
  // 0640 is told apart from what a new file commonly gets, such as 0644 or 0600, so finding it
  // after the second save shows that the mode was carried over from the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  fields.SlopeText(0) = "-1";
  ASSERT_TRUE(SaveSettingsFile(path, fields).Saved());
  EXPECT_EQ(test::ReadText(path), SettingsText(fields));
  // These three flags are 0640 spelled out: read and write for the owner, read for the group,
  // nothing for others.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 1);
}

// The save needs to create a temporary file next to the target, so the folder's permissions decide
// here and not those of the old file.
TEST(SettingsFileSave, AFolderThatCannotBeWrittenKeepsTheOldFileWholeAndSaysWhy) {
  test::TempDir dir;
  const fs::path folder = dir.Path("presets");
  fs::create_directory(folder);
  const fs::path path = folder / "mine.json";
  const std::string old = SettingsText(SettingsFields::Defaults());
  // The old file has to be written while the folder still accepts new entries, before its write
  // permission is taken away.
  test::WriteFile(path, test::Bytes(old.begin(), old.end()));
  // Reachable by everyone, writable by no one.
  fs::permissions(dir.Root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                  fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  SettingsFields fields = SettingsFields::Defaults();
  fields.SlopeText(0) = "-1";
  // Declared outside the block so that the result outlives the change of user and can be checked
  // after it.
  SettingsSaveOutcome outcome;
  {
    // Permission bits do not stop root, so a save run as root would succeed and the test would see
    // no error. The object lives just as long as the save, and the checks below run after it is
    // gone.
    test::AsUnprivilegedUser user;
    // GTEST_SKIP returns from the whole test, so the checks below do not run against an outcome
    // that was never filled.
    if (!user.Held()) GTEST_SKIP() << "running as root with no unprivileged user to become";
    outcome = SaveSettingsFile(path.string(), fields);
  }
  EXPECT_FALSE(outcome.Saved());
  // The step and the error number are kept apart: the step says how far the save came, and EACCES
  // says why it stopped there. The message below is worded from both.
  EXPECT_EQ(outcome.write.failedAt, ReplaceStep::kCreateTemporary);
  EXPECT_EQ(outcome.write.error, EACCES);
  EXPECT_EQ(test::ReadText(path), old);
  EXPECT_EQ(SettingsSaveMessage(outcome, "mine.json"),
            "設定ファイル mine.json を保存できません (同じフォルダーに一時ファイルを作れません): 権限がありません。"
            "ファイルは何も変わっていません");
  // The old file is the single entry, so the failed attempt left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Keeps the raw text beside the parsed settings, because the layout test compares the bytes of the
// file with what the writer would produce.
struct ShippedPreset {
  std::string name;
  std::string text;
  LoadedSettings settings;
};

// Directory iteration has no fixed order, so callers count the presets or look them up by name and
// must not rely on positions. The search does not go into subfolders.
std::vector<ShippedPreset> ShippedPresets() {
  std::vector<ShippedPreset> presets;
  for (const fs::directory_entry& file : fs::directory_iterator(VARNEL_SHIPPED_PRESETS)) {
    if (file.path().extension() != ".json") continue;
    const SettingsReadOutcome read = ReadSettingsFile(file.path().string());
    // An EXPECT is needed here: fatal assertions return without a value and do not compile in a
    // function that returns one. A preset that fails to load is therefore still added, and the
    // failure is recorded with its path.
    EXPECT_FALSE(read.problem) << SettingsProblemMessage(*read.problem, file.path().string());
    presets.push_back({file.path().stem().string(), test::ReadText(file.path()), read.settings});
  }
  return presets;
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged,
// so callers keep the vector in a local variable. A name that is not found is recorded as a
// failure here, which lets a caller skip over nullptr without hiding it.
const ShippedPreset* Find(const std::vector<ShippedPreset>& presets, const std::string& name) {
  for (const ShippedPreset& preset : presets) {
    if (preset.name == name) return &preset;
  }
  ADD_FAILURE() << "no shipped preset " << name;
  return nullptr;
}

// Every shipped preset loads as it is, says what it does, and is written as
// the program writes settings, with its description after the version.
TEST(ShippedPresets, EachLoadsWithADescriptionAndInTheWrittenLayout) {
  const std::vector<ShippedPreset> presets = ShippedPresets();
  // This also guards the loop, which would pass without a single check if the folder held no
  // presets. Adding or removing a preset means changing this number and the group counts in the
  // next test.
  EXPECT_EQ(presets.size(), 19u);
  for (const ShippedPreset& preset : presets) {
    SCOPED_TRACE(preset.name);
    EXPECT_TRUE(preset.settings.skippedKeys.empty());
    EXPECT_FALSE(preset.settings.description.empty());
    // The description goes into the expected text below without escaping, so it has to be a plain
    // single line; a quote or backslash in it would make the comparison fail as well.
    EXPECT_EQ(preset.settings.description.find('\n'), std::string::npos);
    // The writer puts out neither the description nor the group, so both are added by hand before
    // comparing.
    std::string expected = SettingsText(preset.settings.fields);
    const std::string version = "  \"varnel_settings\": 1,\n";
    const std::string group = preset.settings.group.empty() ? "" : "  \"group\": \"" + preset.settings.group + "\",\n";
    // Inserted directly after the version line, the description first and then the group. A preset
    // without a group gets no "group" line at all.
    expected.insert(expected.find(version) + version.size(),
                    "  \"description\": \"" + preset.settings.description + "\",\n" + group);
    EXPECT_EQ(preset.text, expected);
    // Drums are left alone: Ch10 maps every note to itself, at its velocity.
    const TChannelSettings settings = ReadSettings(preset.settings.fields);
    for (int note = 0; note < 128; ++note) {
      // Index 9 is Ch10. The velocity is passed in as 100 and must come back as 100, so a preset
      // that silences or alters the drums fails even if the note is right.
      const NoteBytes drums = RemapNote(settings, 9, static_cast<uint8_t>(note), 100);
      ASSERT_EQ(drums.note, note);
      ASSERT_EQ(drums.velocity, 100);
    }
  }
}

// The menu lists the presets of a group in a submenu of its own.
TEST(ShippedPresets, NegativeHarmonyAndTheScalesAreGroups) {
  std::map<std::string, int> groups;
  for (const ShippedPreset& preset : ShippedPresets()) ++groups[preset.settings.group];
  // Presets without a group are counted under the empty name. The counts add up to 3 + 12 + 4 =
  // 19, the total expected above.
  EXPECT_EQ(groups, (std::map<std::string, int>{{"", 3}, {"ネガティブハーモニー", 12}, {"音階", 4}}));
}

// For tonic t from F#2 (54) to F3 (65): every channel but 10 mirrored
// around t + 3.5, between the minor and the major third above the tonic.
TEST(ShippedPresets, NegativeHarmonyForEveryTonic) {
  const std::vector<ShippedPreset> presets = ShippedPresets();
  for (int tonic = 54; tonic <= 65; ++tonic) {
    // The twelve tonics cover each pitch class once. The preset is found by the name of the
    // tonic's pitch class: 54 % 12 = 6 is F#, and 65 % 12 = 5 is F.
    const ShippedPreset* preset =
        Find(presets, std::string("ネガティブハーモニー ") + kPitchClassNames[tonic % kPitchClassCount]);
    // The lookup has already recorded the failure, so the loop goes on and reports the other
    // tonics too.
    if (preset == nullptr) continue;
    SCOPED_TRACE(preset->name);
    const TChannelSettings settings = ReadSettings(preset->settings.fields);
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (ch == 9) continue;
      EXPECT_EQ(settings.Slope[ch], -1) << ch;
      // Halves are exact in a double, so comparing for equality is sound here.
      EXPECT_EQ(settings.Base[ch], tonic + 3.5) << ch;
      EXPECT_FALSE(settings.ShiftOn[ch] || settings.Mute[ch]) << ch;
      // The tonic goes to the fifth above it, the third to the minor third.
      EXPECT_EQ(RemapNote(settings, ch, static_cast<uint8_t>(tonic), 1).note, tonic + 7);
      // A mirror around t + 3.5 sends note n to 2t + 7 - n. For C at 60 that takes 60 to 67 and 64
      // to 63.
      EXPECT_EQ(RemapNote(settings, ch, static_cast<uint8_t>(tonic + 4), 1).note, tonic + 3);
    }
  }
}

TEST(ShippedPresets, NegativeHarmonyInCMaps60To67And64To63AndLeavesTheDrums) {
  const std::vector<ShippedPreset> presets = ShippedPresets();
  const ShippedPreset* preset = Find(presets, "ネガティブハーモニー C");
  ASSERT_NE(preset, nullptr);
  const TChannelSettings settings = ReadSettings(preset->settings.fields);
  EXPECT_EQ(settings.Base[0], 63.5);
  EXPECT_EQ(RemapNote(settings, 0, 60, 100).note, 67);
  EXPECT_EQ(RemapNote(settings, 0, 64, 100).note, 63);
  // The mirror undoes itself: 60 went to 67 above, and 67 comes back to 60.
  EXPECT_EQ(RemapNote(settings, 0, 67, 100).note, 60);
  EXPECT_EQ(RemapNote(settings, 9, 60, 100).note, 60);
  EXPECT_EQ(RemapNote(settings, 9, 64, 100).note, 64);
  EXPECT_EQ(RemapNote(settings, 9, 36, 100).note, 36);  // the kick stays a kick
}

TEST(ShippedPresets, TheOthersDoWhatTheirNamesSay) {
  const std::vector<ShippedPreset> presets = ShippedPresets();
  // A note that goes in and the note that must come out. The same preset may appear in several
  // rows, each testing a different side of it.
  struct Expected {
    const char* name;
    int from;
    int to;
  };
  // The inversion turns around 60: 2 * 60 - 64 = 56. Halving leaves 60 in place, so 72 gives 66,
  // while 55 gives 57.5 and is expected as 57. An octave above 120 would be 132, beyond the
  // highest note, so 127 is expected. In the last scale preset 65 lies two semitones from both 63
  // and 67, and the lower one is expected.
  for (const Expected& expected : {Expected{"反転 (C3 軸)", 64, 56}, Expected{"音程を半分に", 72, 66},
                                   Expected{"音程を半分に", 55, 57}, Expected{"ドラム以外を 1 オクターブ上げる", 61, 73},
                                   Expected{"ドラム以外を 1 オクターブ上げる", 120, 127},
                                   // The scale presets, as the help works them out.
                                   Expected{"ハ長調→ハ短調", 64, 63}, Expected{"ハ長調→ハ短調", 69, 68},
                                   Expected{"ハ長調→ハ短調", 71, 70}, Expected{"ハ長調→ハ短調", 62, 62},
                                   Expected{"ハ短調→ハ長調", 63, 64}, Expected{"ハ短調→ハ長調", 68, 69},
                                   Expected{"ハ短調→ハ長調", 70, 71}, Expected{"ハ短調→ハ長調", 60, 60},
                                   Expected{"ハ長調の全音階反転 (軸 E3)", 72, 55},
                                   Expected{"ハ長調の全音階反転 (軸 E3)", 66, 61},
                                   Expected{"ハ長調の全音階反転 (軸 E3)", 63, 64},
                                   Expected{"都節に合わせる (D)", 64, 63}, Expected{"都節に合わせる (D)", 66, 67},
                                   Expected{"都節に合わせる (D)", 65, 63}, Expected{"都節に合わせる (D)", 74, 74}}) {
    const ShippedPreset* preset = Find(presets, expected.name);
    // The message names the preset because the loop gives no other hint of which row failed.
    ASSERT_NE(preset, nullptr) << expected.name;
    const TChannelSettings settings = ReadSettings(preset->settings.fields);
    for (int ch = 0; ch < kChannelCount; ++ch) {
      // The drum channel is left out, as these presets change the other fifteen; the layout test
      // checks that it passes through unchanged.
      if (ch == 9) continue;
      EXPECT_EQ(RemapNote(settings, ch, static_cast<uint8_t>(expected.from), 1).note, expected.to)
          << expected.name << " Ch" << ch + 1;
    }
  }
}

}  // namespace
}  // namespace varnel
