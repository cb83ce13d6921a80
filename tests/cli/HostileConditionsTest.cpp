// varnel-convert as a process under conditions a user's machine can produce:
// a full disk, folders without permission, an input that is not a file or
// that stops arriving part-way. In every case the command must fail with
// the right message and a non-zero status, never report success, and leave
// the input as it was.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using varnel::test::Lines;
using varnel::test::ReadFile;
using varnel::test::ReadText;
using varnel::test::WriteFile;

// One track with a note-on and a note-off on channel 0; 34 bytes.
const std::vector<uint8_t>& kSong = varnel::test::OneNoteSong();
// Where a pipe stops delivering the song: after the note-on, inside the track.
constexpr size_t kCutAfter = 26;

constexpr const char* kSettingsLine = "ch 0設定＝1.00,60.00,0";

struct Outcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::vector<std::string> out;
  std::string err;
};

// Who the converter runs as. Permission bits do not stop root, so the
// permission cases run it as an unprivileged user when the test is root.
struct Identity {
  uid_t uid;
  gid_t gid;
};

std::optional<Identity> UnprivilegedUser() {
  if (::geteuid() != 0) return Identity{::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return Identity{nobody->pw_uid, nobody->pw_gid};
}

class HostileConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Open to every user, so that an unprivileged converter can reach it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // A copy every user may run, wherever the build tree is.
    converter_ = dir_ / "varnel-convert";
    fs::copy_file(VARNEL_CONVERT, converter_);
    fs::permissions(converter_, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    input_ = dir_ / "song.mid";
    WriteFile(input_, kSong);
  }

  pid_t Start(const std::vector<std::string>& arguments, std::optional<Identity> as = std::nullopt) {
    std::vector<std::string> argv = {converter_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cArgs;
    for (std::string& argument : argv) cArgs.push_back(argument.data());
    cArgs.push_back(nullptr);
    const std::string outPath = (dir_ / "stdout.txt").string();
    const std::string errPath = (dir_ / "stderr.txt").string();

    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
      if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) _exit(126);
      if (addressSpace_) {
        const rlimit limit{*addressSpace_, *addressSpace_};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      }
      ::execv(cArgs[0], cArgs.data());
      _exit(127);
    }
    return pid;
  }

  Outcome Finish(pid_t pid) {
    int status = 0;
    Outcome outcome;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = Lines(ReadText(dir_ / "stdout.txt"));
    outcome.err = ReadText(dir_ / "stderr.txt");
    return outcome;
  }

  Outcome Run(const std::vector<std::string>& arguments, std::optional<Identity> as = std::nullopt) {
    return Finish(Start(arguments, as));
  }

  // The user the permission cases run as, or why they cannot be tested here.
  std::optional<Identity> UserStoppedByPermissions(const fs::path& path, int access) {
    const std::optional<Identity> user = UnprivilegedUser();
    if (!user) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(user->gid) == 0 && ::setuid(user->uid) == 0;
      _exit(dropped && ::access(path.c_str(), access) != 0 ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? user : std::nullopt;
  }

  varnel::test::TempDir scratch_;
  const fs::path dir_ = scratch_.Root();
  std::optional<rlim_t> addressSpace_;  // the converter's, where a case limits it
  fs::path converter_;
  fs::path input_;
};

void ExpectStoppedWith(const Outcome& outcome, const std::string& message) {
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, message + "\n");
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_EQ(outcome.out.front(), kSettingsLine);
  for (const std::string& line : outcome.out) EXPECT_NE(line, "終了");
}

TEST_F(HostileConditionsTest, OutputOnFullDeviceIsAFailedSave) {
  const Outcome outcome = Run({"--force", input_.string(), "/dev/full"});
  ExpectStoppedWith(outcome, "SAVE失敗");
  EXPECT_EQ(ReadFile(input_), kSong);
}

// The input cannot be opened: the log keeps the 16 settings lines only.
TEST_F(HostileConditionsTest, InputThatIsAFolderOrMissingCannotBeOpened) {
  fs::create_directory(dir_ / "folder.mid");
  for (const fs::path& input : {dir_ / "folder.mid", dir_ / "gone.mid"}) {
    SCOPED_TRACE(input);
    const Outcome outcome = Run({input.string(), (dir_ / "out.mid").string()});
    ExpectStoppedWith(outcome, "ファイルをOPENできません");
    EXPECT_EQ(outcome.out.size(), 16u);
    EXPECT_FALSE(fs::exists(dir_ / "out.mid"));
  }
}

// The output cannot be created: the log ends with the output's path.
TEST_F(HostileConditionsTest, OutputThatIsAFolderOrInAMissingFolderCannotBeSaved) {
  fs::create_directory(dir_ / "folder.mid");
  for (const fs::path& output : {dir_ / "folder.mid", dir_ / "missing" / "out.mid"}) {
    SCOPED_TRACE(output);
    const Outcome outcome = Run({input_.string(), output.string()});
    ExpectStoppedWith(outcome, "ファイルをSAVEできません");
    EXPECT_EQ(outcome.out.back(), output.string());
    EXPECT_EQ(ReadFile(input_), kSong);
  }
}

TEST_F(HostileConditionsTest, UnreadableInputCannotBeOpened) {
  fs::permissions(input_, fs::perms::none);
  const std::optional<Identity> user = UserStoppedByPermissions(input_, R_OK);
  if (!user) GTEST_SKIP() << "no unprivileged user here for whom the permission bits hold";
  const Outcome outcome = Run({input_.string(), (dir_ / "out.mid").string()}, user);
  ExpectStoppedWith(outcome, "ファイルをOPENできません");
  fs::permissions(input_, fs::perms::owner_read);
  EXPECT_EQ(ReadFile(input_), kSong);
}

TEST_F(HostileConditionsTest, OutputFolderWithoutWritePermissionCannotBeSaved) {
  const fs::path folder = dir_ / "read-only";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  const std::optional<Identity> user = UserStoppedByPermissions(folder, W_OK);
  if (!user) GTEST_SKIP() << "no unprivileged user here for whom the permission bits hold";
  fs::permissions(input_, fs::perms::others_read, fs::perm_options::add);
  const fs::path output = folder / "out.mid";
  const Outcome outcome = Run({input_.string(), output.string()}, user);
  ExpectStoppedWith(outcome, "ファイルをSAVEできません");
  EXPECT_EQ(outcome.out.back(), output.string());
  EXPECT_FALSE(fs::exists(output));
}

// A pipe whose writer goes away part-way through a track: the converter
// reports the truncated data and keeps every byte it had copied.
TEST_F(HostileConditionsTest, InputThatStopsArrivingPartWayIsTruncated) {
  const fs::path pipe = dir_ / "pipe.mid";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path output = dir_ / "out.mid";
  const pid_t converter = Start({pipe.string(), output.string()});
  const int writer = ::open(pipe.c_str(), O_WRONLY);  // waits for the converter to open its end
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, kSong.data(), kCutAfter), static_cast<ssize_t>(kCutAfter));
  ::close(writer);

  const Outcome outcome = Finish(converter);
  ExpectStoppedWith(outcome, "データーが途中までしかありません");
  EXPECT_EQ(outcome.out.back(), "トラック 0 データ長＝12");
  EXPECT_EQ(ReadFile(output), std::vector<uint8_t>(kSong.begin(), kSong.begin() + kCutAfter));
}

// A system without overcommit refuses at once what a large file's repairs
// might need at most; the converter makes do with less instead of aborting.
TEST_F(HostileConditionsTest, LargeInputOnASystemThatPromisesLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit this case sets";
#endif
  // 60 MB as the system reports its size, a few bytes on the disk: the song's
  // track declares them all and holds zeros after its end of track.
  const fs::path large = dir_ / "large.mid";
  std::vector<uint8_t> song = kSong;
  constexpr uint32_t kTrackBytes = 60 << 20;
  for (int i = 0; i < 4; ++i) song[18 + i] = static_cast<uint8_t>(kTrackBytes >> (24 - 8 * i));
  WriteFile(large, song);
  fs::resize_file(large, 22 + kTrackBytes);
  addressSpace_ = rlim_t{200} << 20;

  const Outcome outcome = Run({"--collisions", "1=shorten", large.string(), (dir_ / "out.mid").string()});
  // The zeros read as events without a status byte: the pass stops there, as
  // it does with all the memory it wants.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Lines(outcome.err).front(), "ランニングステータス未対応");
}

// A batch's file whose repairs need more memory than the system gives: that
// file alone stops, the batch goes on, and the summary and the exit status
// say so. One file at a time, so that the other is converted after the large
// one has given its memory back.
TEST_F(HostileConditionsTest, ABatchFileThatRunsOutOfMemoryStopsAloneAndTheBatchGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than the limit this case sets";
#endif
  // Two million note-ons on keys 60 and 61, none of them ended: under slope
  // 0.5 both keys give 60 while it sounds, so that every note collides, and
  // shortening them plans two million edits (32 MB) before the pass.
  constexpr uint32_t kNotes = 2'000'000;
  std::vector<uint8_t> events;
  events.reserve(kNotes * 4 + 4);
  for (uint32_t i = 0; i < kNotes; ++i) events.insert(events.end(), {0x00, 0x90, uint8_t(i % 2 ? 0x3D : 0x3C), 0x40});
  events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
  const fs::path large = dir_ / "large.mid";
  WriteFile(large, varnel::test::Smf({varnel::test::Track(events)}));
  const fs::path out = dir_ / "out";
  fs::create_directory(out);
  addressSpace_ = rlim_t{32} << 20;

  const Outcome outcome = Run({"-j", "1", "--slope", "all=0.5", "--collisions", "all=shorten", "--out-dir",
                               out.string(), large.string(), input_.string()});

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, large.string() + ": メモリーが足りないため変換できません\n");
  ASSERT_FALSE(outcome.out.empty());
  EXPECT_EQ(outcome.out.back(), "一括変換: 変換 1 件、停止 1 件 (メモリーが足りないため変換できません: 1)");
  // The large file's log: the settings and its output, which the repairs
  // stopped before the pass wrote a byte into it.
  const auto heading = [&](const fs::path& input) {
    return std::find(outcome.out.begin(), outcome.out.end(), "== " + input.string());
  };
  ASSERT_EQ(heading(input_) - heading(large), 18);
  EXPECT_EQ(*(heading(input_) - 1), (out / "large.mid").string());
  EXPECT_EQ(fs::file_size(out / "large.mid"), 0u);
  // The song's notes are all on key 60, which slope 0.5 keeps: its output is the song.
  EXPECT_NE(std::find(heading(input_), outcome.out.end(), "終了"), outcome.out.end());
  EXPECT_EQ(ReadFile(out / "song.mid"), kSong);

  // A report asked for says why the file stopped, in place of its counts.
  const Outcome json = Run({"-j", "1", "--slope", "all=0.5", "--collisions", "all=shorten", "--report-format=json",
                            "--force", "--out-dir", out.string(), large.string(), input_.string()});
  EXPECT_EQ(json.status, 1);
  ASSERT_EQ(json.out.size(), 2u);
  EXPECT_NE(json.out[0].find(R"("stop_reason":"out_of_memory","stopped_at":null)"), std::string::npos) << json.out[0];
  EXPECT_NE(json.out[1].find(R"("stop_reason":null)"), std::string::npos) << json.out[1];
}

}  // namespace
