/*
 * Runs ConvertFile from end to end against real files in a temporary folder, with a scripted host
 * in place of a user. The fixture writes a small song and names it as the input; a test queues its
 * answers, converts, and compares outcome, log lines, host calls and bytes on disk. Answers must
 * be queued before the run, because the host throws when it has none left. Together the tests fix
 * the order of a run: clear the log, read and log the settings, open the input, choose the output,
 * convert.
 */
#include "engine/ConvertFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <iterator>

#include "TestSupport.h"
#include "engine/Messages.h"
#include "engine/NumberText.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Hex;

const Bytes& kSong = test::OneNoteSong();

// A user who answers from a script: each save dialog takes the next name
// or is cancelled, each question the next answer.
class ScriptedHost : public ConvertHost {
 public:
  void LogClear() override {
    // The log is emptied but calls keeps growing from run to run, so a test that converts
    // repeatedly and checks calls has to clear it itself.
    calls.push_back("clear");
    lines.clear();
  }
  void LogAppend(const std::string& line) override { lines.push_back(line); }
  std::optional<std::string> ChooseOutputFile() override {
    calls.push_back("save dialog");
    // Running out of answers throws, so a dialog the test did not expect fails it at once. Answers
    // left over go unnoticed here; tests that care compare calls.
    if (saveAnswers.empty()) throw std::logic_error("save dialog shown more often than scripted");
    // Copied before the pop, which destroys the element that front() refers to.
    std::optional<std::string> answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }
  bool Confirm(const std::string& text, const std::string& caption) override {
    calls.push_back("confirm " + text + " " + caption);
    if (confirmAnswers.empty()) throw std::logic_error("asked more often than scripted");
    const bool yes = confirmAnswers.front();
    confirmAnswers.pop_front();
    return yes;
  }
  std::string InputFileName() override { return input; }
  SettingsFields Settings() override { return fields; }

  std::string input;
  SettingsFields fields = SettingsFields::Defaults();
  std::deque<std::optional<std::string>> saveAnswers;  // nullopt: cancelled
  std::deque<bool> confirmAnswers;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
};

// Has to be put together exactly as ScriptedHost::Confirm does it, spaces included, or the
// comparisons of calls fail.
const std::string kConfirmCall = std::string("confirm ") + text::kOverwriteQuestion + " " + text::kOverwriteCaption;

class ConvertFileTest : public testing::Test {
 protected:
  void SetUp() override {
    inputPath = dir.Path("in.mid");
    test::WriteFile(inputPath, kSong);
    host.input = inputPath;
  }
  void ExpectInputUnchanged() const { EXPECT_EQ(test::ReadFile(inputPath), kSong); }
  // Takes the first 16 lines, one per channel, from the log itself, so a comparison with the
  // result checks what follows the settings and not their text. At least 16 lines must have been
  // logged, or the range runs past the end of the vector.
  std::vector<std::string> SettingsLinesAnd(std::initializer_list<std::string> more) const {
    std::vector<std::string> expected(host.lines.begin(), host.lines.begin() + 16);
    expected.insert(expected.end(), more);
    return expected;
  }

  test::TempDir dir;
  std::filesystem::path inputPath;
  ScriptedHost host;
};

// The 24 lines are 16 for the channels and 8 from the output name to the closing line. The wording
// of the settings lines is checked here, for a changed channel and a default one.
TEST_F(ConvertFileTest, SuccessfulRunLogsEverythingInOrder) {
  host.fields.SlopeText(0) = "-1";
  host.fields.BaseText(0) = "62";
  const std::string out = dir.Path("out.mid");
  host.saveAnswers = {out};
  host.lines = {"left over from the last run"};
  const ConversionOutcome outcome = ConvertFile(host);
  ASSERT_EQ(host.lines.size(), 24u);
  EXPECT_EQ(host.lines[0], "ch 0設定＝-1.00,62.00,0");
  EXPECT_EQ(host.lines[15], "ch15設定＝1.00,60.00,0");
  EXPECT_EQ(host.lines, SettingsLinesAnd({out, "ヘッダーデータ長＝6", "フォーマット＝0", "トラック数＝1",
                                          "ディビジョン＝96", "トラック 0 データ長＝12", "track END", "終了"}));
  EXPECT_TRUE(outcome.Converted());
  EXPECT_EQ(outcome.outputPath, out);
  EXPECT_TRUE(outcome.outputCreated);
  EXPECT_EQ(outcome.offset, kSong.size());
  Bytes expected = kSong;
  // The events start at 0x16, after a 14-byte header and an 8-byte track heading, which puts the
  // two note bytes at 0x18 and 0x1C. Slope -1 around base 62 turns note 60 into 62 - (60 - 62) =
  // 64, or 0x40.
  expected[0x18] = expected[0x1C] = 0x40;
  EXPECT_EQ(test::ReadFile(out), expected);
  ExpectInputUnchanged();
}

// The extra line takes index 16 and moves the output name to 17, a position the next test relies
// on.
TEST_F(ConvertFileTest, RunningStatusOptionAddsOneLineAfterTheSettings) {
  host.fields.readRunningStatus = true;
  const std::string out = dir.Path("out.mid");
  host.saveAnswers = {out};
  EXPECT_TRUE(ConvertFile(host).Converted());
  EXPECT_EQ(host.lines, SettingsLinesAnd({text::kRunningStatusOn, out, "ヘッダーデータ長＝6", "フォーマット＝0",
                                          "トラック数＝1", "ディビジョン＝96", "トラック 0 データ長＝12",
                                          "track END", "終了"}));
}

// A batch reads its settings once and converts file after file with them:
// every conversion logs and writes what one that reads them itself does, and
// the host's own settings are not asked for.
TEST_F(ConvertFileTest, PreparedSettingsServeConversionAfterConversion) {
  host.fields.SlopeText(0) = "-1";
  host.fields.Mute(1) = true;  // mute channel 2
  host.fields.readRunningStatus = true;
  const PreparedSettings prepared(host.fields);
  host.saveAnswers = {dir.Path("alone.mid")};
  ASSERT_TRUE(ConvertFile(host).Converted());
  const std::vector<std::string> alone = host.lines;
  // This text is no number, so a conversion that went back to the host's fields would throw, as
  // the last line of the test confirms.
  host.fields.SlopeText(0) = "not read";
  for (const char* name : {"first.mid", "second.mid"}) {
    host.saveAnswers = {dir.Path(name)};
    ASSERT_TRUE(ConvertFile(host, prepared).Converted());
    std::vector<std::string> expected = alone;
    expected[17] = dir.Path(name);  // after the settings and the running-status line
    EXPECT_EQ(host.lines, expected);
    EXPECT_EQ(test::ReadFile(dir.Path(name)), test::ReadFile(dir.Path("alone.mid")));
  }
  EXPECT_THROW(PreparedSettings{host.fields}, ConversionError);
}

// No save answer is queued, so a dialog would throw. The 16 lines show that the settings are
// logged before the input is opened.
TEST_F(ConvertFileTest, NoInputChosenStopsBeforeTheSaveDialog) {
  host.input = "";
  const ConversionOutcome outcome = ConvertFile(host);
  EXPECT_EQ(outcome.stop, StopReason::kCannotOpenInput);
  EXPECT_EQ(outcome.outputPath, std::nullopt);
  EXPECT_FALSE(outcome.outputCreated);
  EXPECT_EQ(host.lines.size(), 16u);
  EXPECT_EQ(host.calls, std::vector<std::string>{"clear"});
}

TEST_F(ConvertFileTest, InputThatCannotBeOpened) {
  // The second path is the temporary folder itself, which exists but counts as an input that
  // cannot be opened.
  for (const std::string& path : {dir.Path("missing.mid").string(), dir.Root().string()}) {
    host.input = path;
    EXPECT_EQ(ConvertFile(host).stop, StopReason::kCannotOpenInput) << path;
    EXPECT_EQ(host.lines.size(), 16u);
  }
}

// Channel 3 holds the bad text, yet channels 0 to 2 leave no line either: parsing is complete
// before logging starts. The old line is gone because the log is cleared before the parsing.
TEST_F(ConvertFileTest, BadFieldRaisesBeforeAnythingIsLoggedOrOpened) {
  host.fields.ShiftText(3) = "x";
  host.lines = {"old"};
  EXPECT_THROW((void)ConvertFile(host), ConversionError);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(host.calls, std::vector<std::string>{"clear"});
}

// Answering No leads back to the save dialog and not to the end of the run, so three names and
// three answers are used up in turn.
TEST_F(ConvertFileTest, ExistingOutputAskedAgainUntilYes) {
  const std::string out = dir.Path("out.mid");
  test::WriteFile(out, Hex("01 02 03"));
  host.saveAnswers = {out, out, out};
  host.confirmAnswers = {false, false, true};
  EXPECT_TRUE(ConvertFile(host).Converted());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog", kConfirmCall, "save dialog", kConfirmCall,
                                                  "save dialog", kConfirmCall}));
  EXPECT_EQ(test::ReadFile(out), kSong);
  EXPECT_EQ(host.lines.back(), text::kFinished);
}

TEST_F(ConvertFileTest, NewOutputNameIsNeverQuestioned) {
  host.saveAnswers = {dir.Path("new.mid").string()};
  EXPECT_TRUE(ConvertFile(host).Converted());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog"}));
  EXPECT_EQ(host.lines.back(), text::kFinished);
}

// Cancel ends the command: no output line, no box to show, nothing written.
TEST_F(ConvertFileTest, CancelledSaveDialogEndsTheRunWithNothingWritten) {
  host.saveAnswers = {std::nullopt};
  const ConversionOutcome outcome = ConvertFile(host);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.stop, std::nullopt);
  EXPECT_EQ(outcome.outputPath, std::nullopt);
  EXPECT_FALSE(outcome.outputCreated);
  EXPECT_EQ(host.lines, SettingsLinesAnd({}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Root()), {}), 1);  // the input alone
  ExpectInputUnchanged();
}

// No to overwriting shows the save dialog again, where Cancel still ends it.
TEST_F(ConvertFileTest, CancelAfterDecliningToOverwriteKeepsTheExistingFile) {
  const std::string out = dir.Path("out.mid");
  test::WriteFile(out, Hex("01 02 03"));
  host.saveAnswers = {out, std::nullopt};
  host.confirmAnswers = {false};
  const ConversionOutcome outcome = ConvertFile(host);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.stop, std::nullopt);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog", kConfirmCall, "save dialog"}));
  EXPECT_EQ(host.lines, SettingsLinesAnd({}));
  EXPECT_EQ(test::ReadFile(out), Hex("01 02 03"));
}

TEST_F(ConvertFileTest, OutputThatCannotBeOpened) {
  for (const std::string& out : {dir.Path("no-such-folder/out.mid").string(), std::string()}) {
    host.saveAnswers = {out};
    const ConversionOutcome outcome = ConvertFile(host);
    EXPECT_EQ(outcome.stop, StopReason::kCannotOpenOutput) << out;
    // The name is logged and returned even though opening fails, so outputPath alone does not mean
    // that a file was made; outputCreated tells that.
    EXPECT_EQ(outcome.outputPath, out);
    EXPECT_FALSE(outcome.outputCreated);
    EXPECT_EQ(host.lines, SettingsLinesAnd({out}));
  }
}

// The four names lead to one file: its own path, a detour through a folder, a symbolic link and a
// hard link. Comparing path text would miss the hard link, so the check must go by file identity.
// The folder sub has to exist for the detour to resolve.
TEST_F(ConvertFileTest, RefusesToSaveOverTheInputUnderAnyName) {
  std::filesystem::create_directory(dir.Path("sub"));
  std::filesystem::create_symlink(inputPath, dir.Path("link.mid"));
  std::filesystem::create_hard_link(inputPath, dir.Path("hard.mid"));
  for (const std::string& name : {inputPath.string(), dir.Path("sub/../in.mid").string(),
                                 dir.Path("link.mid").string(), dir.Path("hard.mid").string()}) {
    host.saveAnswers = {name};
    // Overwriting is agreed to, so the refusal comes from the conversion and not from a declined
    // question.
    host.confirmAnswers = {true};
    const ConversionOutcome outcome = ConvertFile(host);
    EXPECT_EQ(outcome.stop, StopReason::kOutputIsInput) << name;
    EXPECT_FALSE(outcome.outputCreated) << name;
    EXPECT_EQ(host.lines, SettingsLinesAnd({name}));
    ExpectInputUnchanged();
  }
}

// Anything but a folder at the chosen name is replaced by saving, so it is
// asked about first; a folder is not, and then cannot be opened for writing.
TEST_F(ConvertFileTest, AsksBeforeReplacingAnythingButAFolder) {
  test::WriteFile(dir.Path("other.mid"), Hex("01 02 03"));
  std::filesystem::create_symlink(dir.Path("other.mid"), dir.Path("link.mid"));
  for (const std::string& name : {dir.Path("link.mid").string(), std::string("/dev/null")}) {
    host.calls.clear();
    host.saveAnswers = {name, std::nullopt};
    host.confirmAnswers = {false};
    EXPECT_TRUE(ConvertFile(host).cancelled) << name;
    EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog", kConfirmCall, "save dialog"})) << name;
  }
  host.calls.clear();
  // No answer is left in confirmAnswers, so a question about the folder would throw.
  host.saveAnswers = {dir.Root().string()};
  EXPECT_EQ(ConvertFile(host).stop, StopReason::kCannotOpenOutput);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog"}));
}

TEST_F(ConvertFileTest, FullDeviceGivesSaveFailed) {
  // On Linux this device can be opened but fails writes as a full disk would. It may be absent
  // elsewhere, hence the skip.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  host.saveAnswers = {"/dev/full"};
  host.confirmAnswers = {true};
  const ConversionOutcome outcome = ConvertFile(host);
  EXPECT_EQ(outcome.stop, StopReason::kWriteFailed);
  EXPECT_TRUE(outcome.outputCreated);
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), text::kFinished), 0);
  ExpectInputUnchanged();
}

TEST_F(ConvertFileTest, StoppedPassLeavesTheBytesWrittenSoFar) {
  // Drops the end-of-track event 00 FF 2F 00, leaving 30 of 34 bytes, so the input runs out while
  // the declared track length still promises four more.
  const Bytes truncated(kSong.begin(), kSong.end() - 4);  // cut after a whole event
  test::WriteFile(inputPath, truncated);
  const std::string out = dir.Path("out.mid");
  host.saveAnswers = {out};
  const ConversionOutcome outcome = ConvertFile(host);
  EXPECT_EQ(outcome.stop, StopReason::kTruncated);
  EXPECT_EQ(outcome.offset, truncated.size());
  EXPECT_TRUE(outcome.outputCreated);
  EXPECT_EQ(outcome.outputPath, out);
  // The partial output is kept, and it equals the input because the default settings change no
  // note.
  EXPECT_EQ(test::ReadFile(out), truncated);
  EXPECT_EQ(test::ReadFile(inputPath), truncated);
}

}  // namespace
}  // namespace varnel
