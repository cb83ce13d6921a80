/*
 * Starts programs with fork and execve, polls for their end or for text in their output files, and
 * exchanges scripted MIDI events with them through a JACK server. The server and child process
 * wrappers share one spawn routine and one timed wait, which also reaps the child. The probe's
 * test thread and JACK callbacks meet at two points: an atomic pointer hands a batch to the
 * sending callback, and a mutex guards the list that the receiving callback fills. The waits poll
 * against a steady-clock deadline, so a change of the system time does not stretch them.
 */
#include "JackTestSupport.h"

#include <fcntl.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <thread>

extern char** environ;

namespace varnel::test {

namespace {

using Clock = std::chrono::steady_clock;

// The C form of `argv` and of this process's environment with `extra`
// added, made before fork: the child may only call async-signal-safe
// functions until it runs the program.
struct ExecArguments {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecArguments(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
    strings = arguments;
    strings.insert(strings.end(), extra.begin(), extra.end());
    // Pointers are taken only now that `strings` is complete, since growing it could move the
    // texts they point to. With two arguments and one extra variable, indices 0 and 1 go to `argv`
    // and index 2 to `envp`.
    for (size_t i = 0; i < arguments.size(); ++i) argv.push_back(strings[i].data());
    argv.push_back(nullptr);
    for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
    for (size_t i = arguments.size(); i < strings.size(); ++i) envp.push_back(strings[i].data());
    envp.push_back(nullptr);
  }
};

// Starts `arguments` with standard output and error into `output`.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& output,
            const std::vector<std::string>& environment) {
  ExecArguments exec(arguments, environment);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The copies that dup2 makes do not inherit close-on-exec, so descriptors 0 to 2 survive execve
  // while the two opened here close.
  const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (file < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(file, 1) < 0 || dup2(file, 2) < 0) _exit(127);
  // execve does not search PATH, so the first argument has to be a path. It returns only on
  // failure, and _exit then ends the child without flushing stdio buffers copied from the parent.
  execve(exec.argv[0], exec.argv.data(), exec.envp.data());
  _exit(127);
}

// Gives the exit code, or the negated signal number (-9 after SIGKILL). Nothing means still
// running at the deadline, or that waitpid failed. A zero timeout still polls once. A result also
// reaps the child, so the same pid cannot be waited for again.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A file that does not exist yet reads as empty text, so callers can poll before the child has
// created it.
std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

jack_client_t* OpenClient(const std::string& name, const std::string& server) {
  jack_status_t status{};
  // JackServerName makes libjack read the extra argument as the server's name; JackNoStartServer
  // keeps it from launching a server itself when none answers.
  return jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                          server.c_str());
}

// The same, tried again for a while: on a busy machine a server that has
// just taken a client, or let one go, can refuse the next for a moment.
jack_client_t* OpenClientWithin(const std::string& name, const std::string& server, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (jack_client_t* client = OpenClient(name, server)) return client;
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Quiet(const char*) {}

}  // namespace

std::string UniqueName(std::string_view what) {
  static std::atomic<int> count = 0;
  return "varnel-" + std::string(what) + "-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

JackServer::JackServer(std::string name) : name_(std::move(name)) {
  // libjack's own complaints while the server is not up yet say nothing the
  // test does not.
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  const std::string log = (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
  pid_ = Spawn({VARNEL_JACKD, "-n", name_, "--no-realtime", "-d", "dummy", "-r", std::to_string(kRate), "-p",
                std::to_string(kPeriod)},
               log, {"JACK_NO_AUDIO_RESERVATION=1"});
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!started_) {
    // Looked at before each connection attempt, so a server that dies early is reported without
    // using up the 10 s.
    if (WaitFor(pid_, std::chrono::milliseconds(0))) {
      problem_ = std::string(VARNEL_JACKD) + " ended at once:\n" + ReadWhole(log);
      // The child has been reaped, so its pid may be reused; -1 keeps Stop() from signalling it.
      // After a timeout the pid stays, as that process still has to be stopped.
      pid_ = -1;
      break;
    }
    if (jack_client_t* client = OpenClient("varnel-test-wait", name_)) {
      jack_client_close(client);
      started_ = true;
    } else if (Clock::now() >= deadline) {
      problem_ = std::string(VARNEL_JACKD) + " did not answer within 10 s:\n" + ReadWhole(log);
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::filesystem::remove(log);
}

void JackServer::Stop() {
  // Makes a second call harmless, such as the destructor's after a test has stopped the server
  // itself.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitFor(pid_, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    WaitFor(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& standardError,
                           const std::vector<std::string>& environment)
    : pid_(Spawn(argv, standardError.string(), environment)) {}

ChildProcess::~ChildProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    WaitForExit(std::chrono::seconds(5));
  }
}

void ChildProcess::Signal(int signal) const { kill(pid_, signal); }

bool ChildProcess::Running() { return !status_ && !WaitForExit(std::chrono::milliseconds(0)); }

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // The status is kept because a child can be reaped only once; later calls, and Running(), answer
  // from it.
  if (!status_) status_ = WaitFor(pid_, timeout);
  return status_;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `part` must not be empty, or
// the search would never advance.
size_t CountOf(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool WaitForText(const std::filesystem::path& file, std::string_view text, std::chrono::milliseconds timeout,
                 size_t count) {
  const auto deadline = Clock::now() + timeout;
  // The whole file is read again each time, so text written before the call counts too.
  while (CountOf(ReadWhole(file), text) < count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void PrintTo(const ReceivedEvent& event, std::ostream* out) {
  *out << "cycle " << event.cycle << " frame " << event.frame << ":";
  // The width applies to one output only and is set again for each byte; int{byte} prints a number
  // instead of a character. Bytes 0x90 0x3C 0x64 appear as " 90 3C 64".
  for (const uint8_t byte : event.bytes) {
    *out << " " << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int{byte};
  }
  *out << std::dec;
}

MidiProbe::MidiProbe(const std::string& server) {
  sender_ = OpenClientWithin("varnel-probe-send", server, std::chrono::seconds(5));
  receiver_ = OpenClientWithin("varnel-probe-receive", server, std::chrono::seconds(5));
  if (!Opened()) return;
  out_ = jack_port_register(sender_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  in_ = jack_port_register(receiver_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  received_.reserve(1024);
  // Ports and callbacks are in place before activation, because the callbacks use the ports as
  // soon as cycles run.
  if (out_ == nullptr || in_ == nullptr || jack_set_process_callback(sender_, Send, this) != 0 ||
      jack_set_process_callback(receiver_, Receive, this) != 0 || jack_activate(sender_) != 0 ||
      jack_activate(receiver_) != 0) {
    jack_client_close(sender_);
    jack_client_close(receiver_);
    // Null handles make Opened() false and keep the destructor from closing the clients twice.
    sender_ = receiver_ = nullptr;
  }
}

MidiProbe::~MidiProbe() {
  if (sender_ != nullptr) jack_client_close(sender_);
  if (receiver_ != nullptr) jack_client_close(receiver_);
}

std::string MidiProbe::SendPort() const { return jack_port_name(out_); }
std::string MidiProbe::ReceivePort() const { return jack_port_name(in_); }
bool MidiProbe::ReceiverConnected() const { return jack_port_connected(in_) > 0; }

std::optional<jack_nframes_t> MidiProbe::Send(const std::vector<ScriptedEvent>& events) {
  Batch batch;
  batch.events = events;
  pending_.store(&batch);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!batch.sent.load()) {
    // `batch` lives on this stack, so giving up is allowed only if the exchange takes it back. If
    // the callback already has it, the loop goes on until `sent` is set.
    if (Clock::now() >= deadline && pending_.exchange(nullptr) == &batch) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return batch.cycle;
}

std::vector<ReceivedEvent> MidiProbe::WaitForReceived(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    {
      const std::lock_guard lock(receivedMutex_);
      // Returns a copy made under the lock, as the callback may still be appending. It can hold
      // more than `count` events, or fewer after the timeout.
      if (received_.size() >= count || Clock::now() >= deadline) return received_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int MidiProbe::Send(jack_nframes_t frames, void* self) {
  MidiProbe& probe = *static_cast<MidiProbe*>(self);
  void* buffer = jack_port_get_buffer(probe.out_, frames);
  jack_midi_clear_buffer(buffer);
  // The exchange takes the batch out, so it is sent in one cycle only.
  if (Batch* batch = probe.pending_.exchange(nullptr)) {
    for (const ScriptedEvent& event : batch->events) {
      // JACK wants events written in order of their frames, so a script has to list them that way.
      jack_midi_event_write(buffer, event.frame, event.bytes.data(), event.bytes.size());
    }
    batch->cycle = jack_last_frame_time(probe.sender_);
    // Set last: it publishes `cycle` to the waiting thread, which may then return and destroy the
    // batch, so nothing may touch it afterwards.
    batch->sent.store(true);
  }
  return 0;
}

int MidiProbe::Receive(jack_nframes_t frames, void* self) {
  MidiProbe& probe = *static_cast<MidiProbe*>(self);
  void* buffer = jack_port_get_buffer(probe.in_, frames);
  const jack_nframes_t cycle = jack_last_frame_time(probe.receiver_);
  const uint32_t count = jack_midi_get_event_count(buffer);
  // The test's own client: a lock is fine here, the program under test
  // takes none.
  const std::lock_guard lock(probe.receivedMutex_);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    // The event's bytes are copied because its pointer refers to the port's buffer, which is valid
    // only during this cycle.
    probe.received_.push_back({cycle, event.time, std::vector<uint8_t>(event.buffer, event.buffer + event.size)});
  }
  return 0;
}

}  // namespace varnel::test
