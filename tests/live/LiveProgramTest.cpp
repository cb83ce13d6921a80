// varnel-live before it plays: a command line or settings it cannot follow
// ends it with status 2 before it looks for a server (no server runs under
// the names used here: a status of 1 would show that it did), and no server
// ends it with status 1 and what to do.
#include <gtest/gtest.h>

#include <chrono>

#include "JackTestSupport.h"
#include "TestSupport.h"
#include "live/LiveMessages.h"

namespace varnel::test {
namespace {

using std::chrono::seconds;

// Each run starts the real program as a child, waits for it to end, then checks its exit status
// and the text it wrote. RunLive puts the program path in front of the arguments and returns both
// results in a LiveRun. The refusal cases go through it with an absent server's name added, so
// status 2 rather than 1 proves that the arguments were judged first.
struct LiveRun {
  std::optional<int> status;
  std::string errors;
};

// The child must have ended before its output is read, or the text could be incomplete. The return
// value is built before the folder is destroyed, so the file still exists when it is read.
LiveRun RunLive(std::vector<std::string> arguments) {
  const TempDir folder;
  arguments.insert(arguments.begin(), VARNEL_LIVE);
  ChildProcess live(arguments, folder.Path("errors.txt"));
  const std::optional<int> status = live.WaitForExit(seconds(10));
  return {status, ReadText(folder.Path("errors.txt"))};
}

TEST(LiveProgram, NoServerExitsWith1AndSaysWhatToDo) {
  const LiveRun run = RunLive({"--server", UniqueName("absent")});
  EXPECT_EQ(run.status, 1);
  // rfind with position 0 can match only at the very start, so a result of 0 means the message
  // begins with this text.
  EXPECT_EQ(run.errors.rfind(std::string("varnel-live: ") + text::kJackNoServer, 0), 0u) << run.errors;
  EXPECT_NE(run.errors.find("jackd"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("pw-jack varnel-live"), std::string::npos) << run.errors;
}

struct Refused {
  std::vector<std::string> arguments;
  const char* said;  // the start of the message after "varnel-live: "
};

void PrintTo(const Refused& refused, std::ostream* out) {
  for (const std::string& argument : refused.arguments) *out << argument << " ";
}

class LiveProgramRefuses : public testing::TestWithParam<Refused> {};

TEST_P(LiveProgramRefuses, WithStatus2BeforeConnecting) {
  const TempDir folder;
  const std::string badSettings = folder.Write("bad.json", Bytes{'{'});
  std::vector<std::string> arguments = GetParam().arguments;
  // The settings file's path is known only once this test has made its folder, so the case table
  // holds a placeholder that is replaced here.
  for (std::string& argument : arguments) {
    if (argument == "BAD_SETTINGS") argument = badSettings;
  }
  // The server goes before the case's own arguments, so that "--connect-in" stays last on the line
  // and really lacks its value.
  arguments.insert(arguments.begin(), {"--server", UniqueName("absent")});
  const LiveRun run = RunLive(arguments);
  EXPECT_EQ(run.status, 2) << run.errors;
  EXPECT_EQ(run.errors.rfind(std::string("varnel-live: ") + GetParam().said, 0), 0u) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LiveProgramRefuses,
    testing::Values(Refused{{"--speed"}, "使えないオプションです: --speed"},
                    Refused{{"--connect-in"}, "値がありません: --connect-in"},
                    Refused{{"--connect-out="}, "--connect-out: ポートを指定してください"},
                    Refused{{"song.mid"}, "ファイルは取りません: song.mid"},
                    Refused{{"--mute", "17"}, "--mute: チャンネルは"},
                    Refused{{"--slope", "1=abc"}, "設定の Ch1 の 傾き"},
                    Refused{{"--range", "2=70-60"}, "--range: 音域は"},
                    Refused{{"--settings", "/nonexistent/settings.json"}, "設定ファイル"},
                    Refused{{"--settings", "BAD_SETTINGS"}, "設定ファイル"}));

TEST(LiveProgram, HelpAndVersion) {
  const TempDir folder;
  ChildProcess version({VARNEL_LIVE, "--version"}, folder.Path("version.txt"));
  EXPECT_EQ(version.WaitForExit(seconds(10)), 0);
  // The whole output is compared, final newline included; the help below is checked by its
  // beginning only.
  EXPECT_EQ(ReadText(folder.Path("version.txt")), "varnel-live " VARNEL_VERSION "\n");
  ChildProcess help({VARNEL_LIVE, "--help"}, folder.Path("help.txt"));
  EXPECT_EQ(help.WaitForExit(seconds(10)), 0);
  EXPECT_EQ(ReadText(folder.Path("help.txt")).rfind("使い方: varnel-live", 0), 0u);
}

}  // namespace
}  // namespace varnel::test
