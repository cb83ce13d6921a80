/*
 * Gives argument lists to ParseCommandLine and checks the CommandLine it returns or the exception
 * it throws. The accepted lines come first, then those that take a settings file, and a
 * parameterized suite of refused lines closes the file. The words of the choice options are read
 * from their own tables and tried through the option, the settings file and the help text alike.
 * Options count channels from 1 and the fields from 0, so channel 10 is checked at index 9. Input
 * names such as "a" or "in.mid" are never created, so parsing must not depend on their existence.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "engine/SettingsFile.h"

namespace varnel::cli {
namespace {

TEST(CommandLine, FillsTheFieldsTheOptionsName) {
  // Values come both as the next argument and after '=', and -f stands behind the file names, so
  // neither the form nor the place of an option may matter.
  const CommandLine line = ParseCommandLine({"--slope", "1=-1", "--base=16=62.5", "--shift", "C#=-1", "--shift",
                                             "B=3", "--mute", "10", "--shift-on=3", "in.mid", "out.mid", "-f"});
  SettingsFields expected = SettingsFields::Defaults();
  expected.SlopeText(0) = "-1";
  expected.BaseText(15) = "62.5";
  // Pitch classes count from C: C# is 1 and B is 11.
  expected.ShiftText(1) = "-1";
  expected.ShiftText(11) = "3";
  expected.Mute(9) = true;
  expected.ShiftOn(2) = true;
  // The whole arrays are compared with changed defaults, so an option that also touched a field
  // other than its own would fail here.
  EXPECT_EQ(line.fields.texts, expected.texts);
  EXPECT_EQ(line.fields.checks, expected.checks);
  EXPECT_TRUE(line.force);
  EXPECT_EQ(line.input, "in.mid");
  EXPECT_EQ(line.output, "out.mid");
}

TEST(CommandLine, TextsAreLeftForTheSettingsToJudge) {
  // A value that is not a number is the conversion's to report, as the
  // dialog's would be; the text after the first '=' is taken whole.
  const CommandLine line = ParseCommandLine({"--slope", "2=abc", "--base", "3==5", "a", "b"});
  EXPECT_EQ(line.fields.SlopeText(1), "abc");
  // "3==5" splits at the first '=' into channel 3, which is index 2, and the text "=5".
  EXPECT_EQ(line.fields.BaseText(2), "=5");
}

TEST(CommandLine, BatchTakesAnyNumberOfInputs) {
  // With --out-dir every file name is an input, none an output. The names stand on both sides of
  // the options and must still come out in the order given.
  const CommandLine line = ParseCommandLine({"a.mid", "--out-dir", "out", "-j", "2", "b.mid", "c.mid"});
  EXPECT_TRUE(line.IsBatch());
  EXPECT_EQ(line.outDir, "out");
  EXPECT_EQ(line.jobs, 2);
  EXPECT_EQ(line.inputs, (std::vector<std::string>{"a.mid", "b.mid", "c.mid"}));
}

TEST(CommandLine, HelpAndVersionNeedNoFiles) {
  // Either option lifts the demand for an input and an output; an empty command line without them
  // is among the refused ones below.
  EXPECT_TRUE(ParseCommandLine({"--help"}).help);
  EXPECT_TRUE(ParseCommandLine({"--version"}).version);
}

TEST(CommandLine, ReportAfterAConversion) {
  EXPECT_EQ(ParseCommandLine({"a", "b"}).report, ReportFormat::kNone);
  EXPECT_EQ(ParseCommandLine({"--report", "a", "b"}).report, ReportFormat::kText);
  // Naming a format asks for the report by itself, without --report.
  EXPECT_EQ(ParseCommandLine({"--report-format=json", "a", "b"}).report, ReportFormat::kJson);
  // A --report that follows must not set the format back to text.
  EXPECT_EQ(ParseCommandLine({"--report-format=json", "--report", "a", "b"}).report, ReportFormat::kJson);
  // The same two names that were input and output above are two inputs once --out-dir is given.
  const CommandLine batch = ParseCommandLine({"--report-format", "text", "--out-dir", "o", "a", "b"});
  EXPECT_EQ(batch.report, ReportFormat::kText);
  EXPECT_EQ(batch.inputs, (std::vector<std::string>{"a", "b"}));
}

// A dry run takes inputs alone: one, or a batch of them.
TEST(CommandLine, DryRunTakesInputsAlone) {
  const CommandLine one = ParseCommandLine({"--dry-run", "a"});
  EXPECT_TRUE(one.dryRun);
  EXPECT_FALSE(one.IsBatch());
  EXPECT_EQ(one.input, "a");
  // No report option was given: a dry run asks for the text report on its own.
  EXPECT_EQ(one.report, ReportFormat::kText);
  // More than one input makes a dry run a batch without --out-dir. The named format takes the
  // place of the text default, and -j is accepted as in a converting batch.
  const CommandLine many = ParseCommandLine({"--dry-run", "--report-format=json", "-j", "2", "a", "b", "c"});
  EXPECT_TRUE(many.IsBatch());
  EXPECT_EQ(many.inputs, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(many.report, ReportFormat::kJson);
}

// The channels of --slope, --base, --shift-on and --mute: one, a list with
// ranges, or all; each listed channel as if named alone.
TEST(CommandLine, ChannelsAsAListARangeOrAll) {
  const CommandLine line = ParseCommandLine(
      {"--slope", "1,3,5-8=-1", "--base", "all=63.5", "--mute", "2-3,16", "--shift-on", "all", "a", "b"});
  for (int ch = 0; ch < kChannelCount; ++ch) {
    // "1,3,5-8" means indexes 0, 2 and 4 to 7, both ends of the range included. The other channels
    // must keep the default slope "1", so a list that spills over is noticed.
    const bool listed = ch == 0 || ch == 2 || (ch >= 4 && ch <= 7);
    EXPECT_EQ(line.fields.SlopeText(ch), listed ? "-1" : "1") << ch;
    EXPECT_EQ(line.fields.BaseText(ch), "63.5") << ch;
    EXPECT_EQ(line.fields.Mute(ch), ch == 1 || ch == 2 || ch == 15) << ch;
    EXPECT_TRUE(line.fields.ShiftOn(ch)) << ch;
  }
  // A later option changes what an earlier one set.
  EXPECT_EQ(ParseCommandLine({"--slope", "all=2", "--slope", "4=0.5", "a", "b"}).fields.SlopeText(3), "0.5");
  // A range may hold a single channel; only a descending one such as 3-1 is refused.
  EXPECT_EQ(ParseCommandLine({"--slope", "4-4=0.5", "a", "b"}).fields.SlopeText(3), "0.5");
}

// The repairs' options, with the channel lists of the others.
TEST(CommandLine, RangeAndRepairsPerChannel) {
  // The dash has two meanings in "1-2=36-72": before the '=' it joins channels, after it the
  // lowest and highest key.
  const CommandLine line = ParseCommandLine({"--range", "1-2=36-72", "--out-of-range", "2=fold", "--keep-register",
                                             "1,3", "--collisions", "all=shorten", "--collisions", "10=keep", "a",
                                             "b"});
  // Members not named here have their defaults, so the comparison also proves that --out-of-range
  // for channel 2 left channel 1 alone.
  EXPECT_EQ(line.fields.repairs[0], (ChannelRepairs{.low = 36, .high = 72, .keepRegister = true,
                                                    .collisions = CollisionRepair::kShorten}));
  EXPECT_EQ(line.fields.repairs[1], (ChannelRepairs{.low = 36, .high = 72, .outOfRange = OutOfRange::kFold,
                                                    .collisions = CollisionRepair::kShorten}));
  EXPECT_TRUE(line.fields.repairs[2].keepRegister);
  // The later "10=keep" takes back what "all=shorten" set, which leaves channel 10 equal to one
  // that no option touched, while channel 16 is still shortened.
  EXPECT_EQ(line.fields.repairs[9], ChannelRepairs{});
  EXPECT_EQ(line.fields.repairs[15].collisions, CollisionRepair::kShorten);
  EXPECT_EQ(ParseCommandLine({"--collisions", "1=merge", "a", "b"}).fields.repairs[0].collisions,
            CollisionRepair::kMerge);
  // Lowest and highest key may be equal; the range is then one key.
  EXPECT_EQ(ParseCommandLine({"--range", "1=60-60", "a", "b"}).fields.repairs[0].high, 60);
}

// --settings is read first, whatever its place; the options change single
// values over it.
TEST(CommandLine, SettingsFileFirstThenTheOptions) {
  test::TempDir dir;
  // "future" and "swing" are keys the reader does not know, one at the top level and one inside a
  // channel.
  const std::string text = R"({"varnel_settings": 1, "running_status": true, "future": 1,
      "channels": [{"channel": 1, "slope": -1, "base": 63.5, "memo": "bass", "swing": 0.6}]})";
  const std::string file = dir.Write("neg.json", test::Bytes(text.begin(), text.end()));
  // --mute stands before --settings on purpose: a parser that loaded the file at its place in the
  // line could overwrite the mute. Base is set by both, and the option's 62 must win over the
  // file's 63.5.
  const CommandLine line = ParseCommandLine({"--mute", "10", "--settings", file, "--base", "1=62", "in", "out"});
  EXPECT_EQ(line.settingsFile, file);
  EXPECT_EQ(line.fields.SlopeText(0), "-1");
  EXPECT_EQ(line.fields.BaseText(0), "62");
  EXPECT_TRUE(line.fields.Mute(9));
  EXPECT_TRUE(line.fields.readRunningStatus);
  EXPECT_EQ(line.fields.memos[0], "bass");
  // Unknown keys do not stop the reading; each leaves a warning, and the values around them are
  // still taken.
  EXPECT_EQ(line.settingsWarnings,
            (std::vector<std::string>{SkippedKeyMessage({"future"}, file), SkippedKeyMessage({"swing", 1}, file)}));

  // An empty object is well-formed JSON, so the refusal is about the absent version key and not
  // about syntax.
  const std::string bad = dir.Write("bad.json", test::Bytes{'{', '}'});
  // Caught by hand because the wording is compared as well; FAIL covers a parse that returns
  // normally.
  try {
    ParseCommandLine({"--settings", bad, "in", "out"});
    FAIL() << "no refusal";
  } catch (const SettingsFileRefused& error) {
    EXPECT_EQ(std::string(error.what()), "設定ファイル " + bad + " を読めません: 形式の版を示す \"varnel_settings\" がありません");
  }
}

TEST(CommandLine, PrintSettingsTakesNoFiles) {
  // The other options still act on the fields, though no file is named. Adding one would be
  // refused, as the last suite shows.
  const CommandLine line = ParseCommandLine({"--slope", "2=0.5", "--print-settings"});
  EXPECT_TRUE(line.printSettings);
  EXPECT_EQ(line.fields.SlopeText(1), "0.5");
  EXPECT_TRUE(line.input.empty());
}

// A settings file that sets channel 2's `key` to the string `word`.
std::string ChannelTwoSetting(const std::string& key, const std::string& word) {
  // The key and the word go in unescaped, so neither may hold a quote or a backslash. "collisions"
  // and "merge" end the text with "collisions": "merge"}]}.
  return R"({"varnel_settings": 1, "channels": [{"channel": 2, ")" + key + R"(": ")" + word + R"("}]})";
}

// Every word of every choice reaches the same value through the settings
// file's key and through the option, and --help shows it: a word added to a
// choice's table is taken everywhere at once.
template <typename Choice, size_t kCount, typename Member>
void ExpectEveryWordTakenByFileAndOption(const ChoiceWords<Choice, kCount>& words, const char* key,
                                         const char* option, Member member) {
  // The expected values come from the same table the words do, so this checks that the ways in
  // agree with the table, not that the table itself is right.
  for (const ChoiceWord<Choice>& word : words) {
    const SettingsReadOutcome file = ParseSettingsText(ChannelTwoSetting(key, word.word));
    // A failed ASSERT leaves only this function, so the calling test still goes on to its other
    // choice.
    ASSERT_FALSE(file.problem) << key << " " << word.word;
    EXPECT_EQ(file.settings.fields.repairs[1].*member, word.value) << key << " " << word.word;
    const CommandLine line = ParseCommandLine({option, std::string("2=") + word.word, "a", "b"});
    EXPECT_EQ(line.fields.repairs[1].*member, word.value) << option << " " << word.word;
    EXPECT_NE(UsageText().find(word.word), std::string::npos) << word.word;
  }
  // A word outside the table is refused by both ways in, but differently: the option throws, while
  // the settings reader returns a problem.
  EXPECT_THROW(ParseCommandLine({option, "2=none-of-them", "a", "b"}), UsageError);
  const SettingsReadOutcome refused = ParseSettingsText(ChannelTwoSetting(key, "none-of-them"));
  ASSERT_TRUE(refused.problem);
  EXPECT_EQ(refused.problem->refusal, SettingsRefusal::kUnknownChoice);
  // The refusal names every word the key takes.
  const std::string message = SettingsProblemMessage(*refused.problem, "f.json");
  for (const ChoiceWord<Choice>& word : words) EXPECT_NE(message.find(word.word), std::string::npos) << message;
}

TEST(CommandLine, EveryChoiceWordIsTakenByTheSettingsFileAndTheOption) {
  // The member pointer tells the template which field of ChannelRepairs to read. A new word in a
  // table needs no change here; a new choice with its own table needs its own call.
  ExpectEveryWordTakenByFileAndOption(kOutOfRangeWords, "out_of_range", "--out-of-range", &ChannelRepairs::outOfRange);
  ExpectEveryWordTakenByFileAndOption(kCollisionWords, "collisions", "--collisions", &ChannelRepairs::collisions);
}

// One parameter is one whole command line, so a new case is one more vector in the list.
class CommandLineRejects : public testing::TestWithParam<std::vector<std::string>> {};

// Only the type of the exception is checked, not its message. A case should therefore have a
// single mistake, or it could pass for another reason than the one it stands for.
TEST_P(CommandLineRejects, WithAUsageError) { EXPECT_THROW(ParseCommandLine(GetParam()), UsageError); }

// Many cases sit just beyond an accepted value: channels 0 and 17 around 1 to 16, key 128 after
// 127, -j 0 before 1. Others are accepted lines with one thing changed: "--dry-run a" is fine
// until --out-dir joins it, "all" is fine until it is written "ALL" or put in a list. "--shift
// all=1" fails because --shift takes note names, not channels. An input without an output, a
// descending range and a second --settings are refused too.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineRejects,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"in.mid"},
                    std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"--slope", "0=1", "a", "b"},
                    std::vector<std::string>{"--slope", "17=1", "a", "b"},
                    std::vector<std::string>{"--slope", "1", "a", "b"},
                    std::vector<std::string>{"--base", "x=1", "a", "b"},
                    std::vector<std::string>{"--shift", "H=1", "a", "b"},
                    std::vector<std::string>{"--shift", "A$=1", "a", "b"},
                    std::vector<std::string>{"--mute", "1x", "a", "b"}, std::vector<std::string>{"--mute"},
                    std::vector<std::string>{"--speed", "a", "b"},
                    std::vector<std::string>{"--out-dir", "out"},
                    std::vector<std::string>{"--out-dir", "out", "-j", "0", "a"},
                    std::vector<std::string>{"--out-dir", "out", "-j", "x", "a"},
                    std::vector<std::string>{"--report", "a"},
                    std::vector<std::string>{"--report-format=xml", "a", "b"},
                    std::vector<std::string>{"--dry-run"},
                    std::vector<std::string>{"--dry-run", "--out-dir", "out", "a"},
                    std::vector<std::string>{"--slope", "3-1=1", "a", "b"},
                    std::vector<std::string>{"--slope", "1-17=1", "a", "b"},
                    std::vector<std::string>{"--slope", "1,=1", "a", "b"},
                    std::vector<std::string>{"--base", ",2=1", "a", "b"},
                    std::vector<std::string>{"--base", "-3=1", "a", "b"},
                    std::vector<std::string>{"--base", "all,2=1", "a", "b"},
                    std::vector<std::string>{"--mute", "1 2", "a", "b"},
                    std::vector<std::string>{"--shift-on", "ALL", "a", "b"},
                    std::vector<std::string>{"--shift", "all=1", "a", "b"},
                    std::vector<std::string>{"--settings", "a.json", "--settings", "b.json", "a", "b"},
                    std::vector<std::string>{"--settings=", "a", "b"},
                    std::vector<std::string>{"--print-settings", "a"},
                    std::vector<std::string>{"--print-settings", "--out-dir", "out"},
                    std::vector<std::string>{"--print-settings", "--dry-run"},
                    std::vector<std::string>{"--range", "1=60-48", "a", "b"},
                    std::vector<std::string>{"--range", "1=0-128", "a", "b"},
                    std::vector<std::string>{"--range", "1=60", "a", "b"},
                    std::vector<std::string>{"--range", "1=-1-60", "a", "b"},
                    std::vector<std::string>{"--out-of-range", "1=wrap", "a", "b"},
                    std::vector<std::string>{"--collisions", "all=cut", "a", "b"},
                    std::vector<std::string>{"--collisions", "1", "a", "b"},
                    std::vector<std::string>{"--keep-register", "17", "a", "b"}));

}  // namespace
}  // namespace varnel::cli
