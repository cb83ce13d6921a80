// The real audio path: a PulseAudio server of the test's own with one null
// sink, the sequencer playing through FluidSynth's pulseaudio driver, and
// parec recording the sink's monitor. Needs no sound card and no desktop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/sequencer/Sequencer.h"
#include "SequencerTestSupport.h"
#include "TestSupport.h"

extern char** environ;

namespace varnel {
namespace {

using namespace std::chrono_literals;
using test::ReadText;
using test::ScopedEnv;
using test::TempDir;

// A program started by the test, its standard output and error sent to
// files; ended with SIGTERM at the latest when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~ChildProcess() { Terminate(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

  void Terminate() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool AcceptsConnections(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(address.sun_path)) return false;
  std::strcpy(address.sun_path, socket_path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// The loudest of 16-bit little-endian samples.
int LoudestSample(const std::string& raw) {
  int loudest = 0;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
    loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
  }
  return loudest;
}

TEST(PulseAudioOutputTest, PlayingSoundsOnTheDesktopsSoundServer) {
  TempDir scratch;
  const std::filesystem::path dir = scratch.Root();
  const std::string socket = (dir / "native").string();
  const std::string server = "unix:" + socket;
  // A server and clients of their own: nothing is read from or written to
  // the home folder or the user's runtime folder of whoever runs the test.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.string());
  ScopedEnv home("HOME", dir.string());
  ScopedEnv pulse_server("PULSE_SERVER", server);

  ChildProcess pulseaudio({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                           "--log-target=stderr", "--load=module-null-sink sink_name=varnel_test",
                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                          (dir / "pulseaudio.out").string(), (dir / "pulseaudio.err").string());
  if (!pulseaudio.Started()) GTEST_SKIP() << "pulseaudio cannot be started (not installed?)";
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!AcceptsConnections(socket) && pulseaudio.Running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
  }
  if (!AcceptsConnections(socket)) {
    GTEST_SKIP() << "PulseAudio did not start here:\n" << ReadText(dir / "pulseaudio.err");
  }

  const std::filesystem::path recording = dir / "monitor.raw";
  ChildProcess parec({"parec", "--server=" + server, "--device=varnel_test.monitor", "--raw", "--format=s16le",
                      "--rate=44100", "--channels=1"},
                     recording.string(), (dir / "parec.err").string());
  ASSERT_TRUE(parec.Started()) << "parec (pulseaudio-utils) is missing";
  std::this_thread::sleep_for(300ms);  // parec connects
  const int silence_before = LoudestSample(ReadText(recording));

  Sequencer sequencer(SequencerOptions{.audio_drivers = {"pulseaudio"}});
  sequencer.Open(scratch.Write("arpeggio.mid", test::ArpeggioFile()));
  sequencer.Play();
  const auto started = std::chrono::steady_clock::now();
  while (sequencer.Position() < test::kTicksPerSecond && std::chrono::steady_clock::now() < started + 5s) {
    std::this_thread::sleep_for(20ms);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(sequencer.Position(), test::kTicksPerSecond);
  // The driver plays in real time, not faster.
  EXPECT_GT(took, 800ms);
  sequencer.Close();
  std::this_thread::sleep_for(300ms);  // the last audio reaches the monitor
  parec.Terminate();

  const std::string sound = ReadText(recording);
  ASSERT_GT(sound.size(), 44100u) << ReadText(dir / "parec.err");
  EXPECT_LT(silence_before, 30);
  // The fixture's piano peaks near 0.03 of full scale: about 1000.
  EXPECT_GT(LoudestSample(sound), 300);
}

}  // namespace
}  // namespace varnel
