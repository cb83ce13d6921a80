#include "engine/ConvertFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "TestSupport.h"
#include "engine/Messages.h"
#include "engine/NumberText.h"

namespace varnel {
namespace {

using test::Bytes;
using test::Hex;

const Bytes& kSong = test::OneNoteSong();

// A user who answers from a script: each save dialog takes the next name
// (or is cancelled, keeping the last one), each question the next answer.
class ScriptedHost : public ConvertHost {
 public:
  void LogClear() override {
    calls.push_back("clear");
    lines.clear();
  }
  void LogAppend(const std::string& line) override { lines.push_back(line); }
  void Message(const std::string& text) override {
    calls.push_back("message");
    messages.push_back(text);
  }
  void AskSaveFile() override {
    calls.push_back("save dialog");
    if (saveAnswers.empty()) throw std::logic_error("save dialog shown more often than scripted");
    if (saveAnswers.front()) saveName = *saveAnswers.front();
    saveAnswers.pop_front();
  }
  std::string SaveFileName() override { return saveName; }
  bool Confirm(const std::string& text, const std::string& caption) override {
    calls.push_back("confirm " + text + " " + caption);
    if (confirmAnswers.empty()) throw std::logic_error("asked more often than scripted");
    const bool yes = confirmAnswers.front();
    confirmAnswers.pop_front();
    return yes;
  }
  bool FileExists(const std::string& path) override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
  }
  void Status(const std::string& text) override { status = text; }
  std::string InputFileName() override { return input; }
  SettingsFields Settings() override { return fields; }

  std::string input;
  SettingsFields fields = SettingsFields::Defaults();
  std::deque<std::optional<std::string>> saveAnswers;  // nullopt: cancelled
  std::deque<bool> confirmAnswers;
  std::string saveName;
  std::string status;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
  std::vector<std::string> calls;
};

class ConvertFileTest : public testing::Test {
 protected:
  void SetUp() override {
    inputPath = dir.Path("in.mid");
    test::WriteFile(inputPath, kSong);
    host.input = inputPath;
  }
  void ExpectInputUnchanged() const { EXPECT_EQ(test::ReadFile(inputPath), kSong); }
  std::vector<std::string> SettingsLinesAnd(std::initializer_list<std::string> more) const {
    std::vector<std::string> expected(host.lines.begin(), host.lines.begin() + 16);
    expected.insert(expected.end(), more);
    return expected;
  }

  test::TempDir dir;
  std::filesystem::path inputPath;
  ScriptedHost host;
};

TEST_F(ConvertFileTest, SuccessfulRunLogsEverythingInOrder) {
  host.fields.texts[0] = "-1";
  host.fields.texts[SettingsFields::kFirstBase] = "62";
  const std::string out = dir.Path("out.mid");
  host.saveAnswers = {out};
  host.lines = {"left over from the last run"};
  ConvertFile(host);
  ASSERT_EQ(host.lines.size(), 24u);
  EXPECT_EQ(host.lines[0], "ch 0設定＝-1.00,62.00,0");
  EXPECT_EQ(host.lines[15], "ch15設定＝1.00,60.00,0");
  EXPECT_EQ(host.lines, SettingsLinesAnd({out, "ヘッダーデータ長＝6", "フォーマット＝0", "トラック数＝1",
                                          "ディビジョン＝96", "トラック 0 データ長＝12", "track END", "終了"}));
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(host.status, out);
  Bytes expected = kSong;
  expected[0x18] = expected[0x1C] = 0x40;
  EXPECT_EQ(test::ReadFile(out), expected);
  ExpectInputUnchanged();
}

TEST_F(ConvertFileTest, RunningStatusOptionAddsOneLineAfterTheSettings) {
  host.fields.readRunningStatus = true;
  const std::string out = dir.Path("out.mid");
  host.saveAnswers = {out};
  ConvertFile(host);
  EXPECT_EQ(host.lines, SettingsLinesAnd({text::kRunningStatusOn, out, "ヘッダーデータ長＝6", "フォーマット＝0",
                                          "トラック数＝1", "ディビジョン＝96", "トラック 0 データ長＝12",
                                          "track END", "終了"}));
}

TEST_F(ConvertFileTest, NoInputChosenStopsBeforeTheSaveDialog) {
  host.input = "";
  ConvertFile(host);
  EXPECT_EQ(host.lines.size(), 16u);
  EXPECT_EQ(host.messages, std::vector<std::string>{text::kCannotOpenInput});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "message"}));
}

TEST_F(ConvertFileTest, InputThatCannotBeOpened) {
  for (const std::string& path : {dir.Path("missing.mid").string(), dir.Root().string()}) {
    host.input = path;
    host.messages.clear();
    ConvertFile(host);
    EXPECT_EQ(host.messages, std::vector<std::string>{text::kCannotOpenInput}) << path;
    EXPECT_EQ(host.lines.size(), 16u);
  }
}

TEST_F(ConvertFileTest, BadFieldRaisesBeforeAnythingIsLoggedOrOpened) {
  host.fields.texts[SettingsFields::kFirstShift + 3] = "x";
  host.lines = {"old"};
  EXPECT_THROW(ConvertFile(host), ConversionError);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(host.calls, std::vector<std::string>{"clear"});
}

TEST_F(ConvertFileTest, ExistingOutputAskedAgainUntilYes) {
  const std::string out = dir.Path("out.mid");
  test::WriteFile(out, Hex("01 02 03"));
  host.saveAnswers = {out, out, out};
  host.confirmAnswers = {false, false, true};
  ConvertFile(host);
  const std::string confirm = std::string("confirm ") + text::kOverwriteQuestion + " " + text::kOverwriteCaption;
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog", confirm, "save dialog", confirm,
                                                  "save dialog", confirm}));
  EXPECT_EQ(test::ReadFile(out), kSong);
  EXPECT_EQ(host.lines.back(), text::kFinished);
}

TEST_F(ConvertFileTest, NewOutputNameIsNeverQuestioned) {
  host.saveAnswers = {dir.Path("new.mid").string()};
  ConvertFile(host);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"clear", "save dialog"}));
  EXPECT_EQ(host.lines.back(), text::kFinished);
}

TEST_F(ConvertFileTest, CancelledFirstSaveDialogFailsToSaveWithAnEmptyPathLine) {
  host.saveAnswers = {std::nullopt};
  ConvertFile(host);
  EXPECT_EQ(host.lines, SettingsLinesAnd({""}));
  EXPECT_EQ(host.messages, std::vector<std::string>{text::kCannotOpenOutput});
  EXPECT_EQ(host.status, "");
  ExpectInputUnchanged();
}

TEST_F(ConvertFileTest, OutputThatCannotBeOpened) {
  const std::string out = dir.Path("no-such-folder/out.mid");
  host.saveAnswers = {out};
  ConvertFile(host);
  EXPECT_EQ(host.lines, SettingsLinesAnd({out}));
  EXPECT_EQ(host.messages, std::vector<std::string>{text::kCannotOpenOutput});
}

TEST_F(ConvertFileTest, RefusesToSaveOverTheInputUnderAnyName) {
  std::filesystem::create_directory(dir.Path("sub"));
  std::filesystem::create_symlink(inputPath, dir.Path("link.mid"));
  std::filesystem::create_hard_link(inputPath, dir.Path("hard.mid"));
  for (const std::string& name : {inputPath.string(), dir.Path("sub/../in.mid").string(),
                                 dir.Path("link.mid").string(), dir.Path("hard.mid").string()}) {
    host.saveAnswers = {name};
    host.confirmAnswers = {true};
    host.messages.clear();
    ConvertFile(host);
    EXPECT_EQ(host.messages, std::vector<std::string>{text::kOutputIsInput}) << name;
    EXPECT_EQ(host.lines, SettingsLinesAnd({name}));
    ExpectInputUnchanged();
  }
}

TEST_F(ConvertFileTest, FullDeviceGivesSaveFailed) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not writable here";
  host.saveAnswers = {"/dev/full"};
  host.confirmAnswers = {true};
  ConvertFile(host);
  EXPECT_EQ(host.messages, std::vector<std::string>{text::kWriteFailed});
  EXPECT_EQ(std::count(host.lines.begin(), host.lines.end(), text::kFinished), 0);
  ExpectInputUnchanged();
}

TEST_F(ConvertFileTest, StoppedPassLeavesTheBytesWrittenSoFar) {
  const Bytes truncated(kSong.begin(), kSong.end() - 4);  // cut after a whole event
  test::WriteFile(inputPath, truncated);
  const std::string out = dir.Path("out.mid");
  host.saveAnswers = {out};
  ConvertFile(host);
  EXPECT_EQ(host.messages, std::vector<std::string>{text::kTruncated});
  EXPECT_EQ(test::ReadFile(out), truncated);
  EXPECT_EQ(test::ReadFile(inputPath), truncated);
}

}  // namespace
}  // namespace varnel
