#include "cli/CommandLine.h"

#include <gtest/gtest.h>

namespace varnel::cli {
namespace {

TEST(CommandLine, FillsTheFieldsTheOptionsName) {
  const CommandLine line = ParseCommandLine({"--slope", "1=-1", "--base=16=62.5", "--shift", "C#=-1", "--shift",
                                             "B=3", "--mute", "10", "--shift-on=3", "in.mid", "out.mid", "-f"});
  SettingsFields expected = SettingsFields::Defaults();
  expected.texts[0] = "-1";
  expected.texts[SettingsFields::kFirstBase + 15] = "62.5";
  expected.texts[SettingsFields::kFirstShift + 1] = "-1";
  expected.texts[SettingsFields::kFirstShift + 11] = "3";
  expected.checks[9] = true;
  expected.checks[SettingsFields::kFirstShiftOn + 2] = true;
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
  EXPECT_EQ(line.fields.texts[1], "abc");
  EXPECT_EQ(line.fields.texts[SettingsFields::kFirstBase + 2], "=5");
}

TEST(CommandLine, BatchTakesAnyNumberOfInputs) {
  const CommandLine line = ParseCommandLine({"a.mid", "--out-dir", "out", "-j", "2", "b.mid", "c.mid"});
  EXPECT_TRUE(line.IsBatch());
  EXPECT_EQ(line.outDir, "out");
  EXPECT_EQ(line.jobs, 2);
  EXPECT_EQ(line.inputs, (std::vector<std::string>{"a.mid", "b.mid", "c.mid"}));
}

TEST(CommandLine, HelpNeedsNoFiles) { EXPECT_TRUE(ParseCommandLine({"--help"}).help); }

TEST(CommandLine, ReportAfterAConversion) {
  EXPECT_EQ(ParseCommandLine({"a", "b"}).report, ReportFormat::kNone);
  EXPECT_EQ(ParseCommandLine({"--report", "a", "b"}).report, ReportFormat::kText);
  EXPECT_EQ(ParseCommandLine({"--report-format=json", "a", "b"}).report, ReportFormat::kJson);
  EXPECT_EQ(ParseCommandLine({"--report-format=json", "--report", "a", "b"}).report, ReportFormat::kJson);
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
  EXPECT_EQ(one.report, ReportFormat::kText);
  const CommandLine many = ParseCommandLine({"--dry-run", "--report-format=json", "-j", "2", "a", "b", "c"});
  EXPECT_TRUE(many.IsBatch());
  EXPECT_EQ(many.inputs, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(many.report, ReportFormat::kJson);
}

class CommandLineRejects : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineRejects, WithAUsageError) { EXPECT_THROW(ParseCommandLine(GetParam()), UsageError); }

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
                    std::vector<std::string>{"--dry-run", "--out-dir", "out", "a"}));

}  // namespace
}  // namespace varnel::cli
