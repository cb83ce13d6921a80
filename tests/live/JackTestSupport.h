// What the live tests need around varnel-live: a JACK server of their own
// (the dummy driver, which needs no sound card), the program run as a child
// process, and a probe of two clients that sends scripted MIDI events into
// varnel-live and records what comes out, with the cycle and the frame of
// each event.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::test {

// A name that no other test process on the machine uses at the same time:
// `what`, this process's id and a count.
std::string UniqueName(std::string_view what);

// `jackd -n NAME --no-realtime -d dummy -r 48000 -p 256`, started by the
// constructor, which waits until a client can connect (up to 10 s), and
// stopped by its process id.
class JackServer {
 public:
  static constexpr jack_nframes_t kPeriod = 256;
  static constexpr jack_nframes_t kRate = 48000;

  explicit JackServer(std::string name);
  ~JackServer() { Stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // The server answers clients. When not, Problem() says why.
  bool Started() const { return started_; }
  const std::string& Problem() const { return problem_; }
  const std::string& Name() const { return name_; }
  void Stop();

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool started_ = false;
  std::string problem_;
};

// A program run as a child process, its standard error into a file.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& standardError,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal) const;
  bool Running();
  // The exit status, or nothing when it has not exited within `timeout`
  // (or ended by a signal: -signal).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Waits until `file` holds `text` `count` times; false after `timeout`.
bool WaitForText(const std::filesystem::path& file, std::string_view text, std::chrono::milliseconds timeout,
                 size_t count = 1);
size_t CountOf(const std::string& text, std::string_view part);

struct ScriptedEvent {
  jack_nframes_t frame;
  std::vector<uint8_t> bytes;
};
struct ReceivedEvent {
  jack_nframes_t cycle;  // the cycle's first frame (jack_last_frame_time)
  jack_nframes_t frame;  // within the cycle
  std::vector<uint8_t> bytes;

  bool operator==(const ReceivedEvent&) const = default;
};
void PrintTo(const ReceivedEvent& event, std::ostream* out);

// Two clients: one sends scripted events from its port "out", the other
// records every event that reaches its port "in". Two, so that the graph
// runs sender, then the program under test, then receiver, all in one cycle.
class MidiProbe {
 public:
  explicit MidiProbe(const std::string& server);
  ~MidiProbe();
  MidiProbe(const MidiProbe&) = delete;
  MidiProbe& operator=(const MidiProbe&) = delete;

  bool Opened() const { return sender_ != nullptr && receiver_ != nullptr; }
  std::string SendPort() const;
  std::string ReceivePort() const;

  // Sends `events` in the next cycle; returns that cycle's first frame, or
  // nothing when no cycle came within 2 s.
  std::optional<jack_nframes_t> Send(const std::vector<ScriptedEvent>& events);
  // Everything received so far, once at least `count` events have come or
  // after `timeout`.
  std::vector<ReceivedEvent> WaitForReceived(size_t count, std::chrono::milliseconds timeout);
  // The receiving port is connected to something.
  bool ReceiverConnected() const;

 private:
  struct Batch {
    std::vector<ScriptedEvent> events;
    jack_nframes_t cycle = 0;
    std::atomic<bool> sent{false};
  };
  static int Send(jack_nframes_t frames, void* self);
  static int Receive(jack_nframes_t frames, void* self);

  jack_client_t* sender_ = nullptr;
  jack_client_t* receiver_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* in_ = nullptr;
  std::atomic<Batch*> pending_{nullptr};
  mutable std::mutex receivedMutex_;
  std::vector<ReceivedEvent> received_;
};

}  // namespace varnel::test
