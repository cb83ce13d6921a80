// Live play through JACK: a client named "varnel" with a MIDI input port
// and a MIDI output port. Every process cycle, each event of the input is
// mapped by the live mapper (engine/LiveMap.h) into the same cycle of the
// output, at the event's own frame, in order: nothing is added to the
// latency.
//
// The process callback runs on JACK's real-time thread. It allocates
// nothing, takes no lock, makes no system call and throws nothing: the
// mapper works in fixed arrays, the settings come through the lock-free
// LiveRulesHandover, the counters are atomics, and what goes out to the
// window's monitor goes through a fixed lock-free ring.
//
// Every JACK function is called through a JackLibrary (JackLibrary.h): the
// linked library's in varnel-live, the one the window opens when live play
// first starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "engine/LiveMap.h"
#include "live/JackLibrary.h"
#include "live/MessageRing.h"

namespace varnel::live {

// Why no live client could be opened.
enum class OpenProblem : uint8_t {
  kNoServer,      // no JACK server to connect to
  kPortsRefused,  // the server refused the client's ports, or to activate it
};

// What the window and varnel-live show of a running client.
struct LiveCounters {
  uint64_t cycles = 0;
  uint64_t eventsIn = 0;       // events read from the input port
  uint64_t eventsOut = 0;      // events written to the output port
  uint64_t eventsDropped = 0;  // events the output port had no room for
  uint64_t xruns = 0;
};

// Another client's MIDI port that the client's own port can be connected to.
struct PortChoice {
  std::string name;  // the full name, "client:port"
  bool connected = false;
};

class JackLive {
 public:
  static constexpr const char* kClientName = "varnel";
  static constexpr const char* kInputPort = "midi_in";
  static constexpr const char* kOutputPort = "midi_out";

  // Room for what the real-time thread sends to the monitor between two
  // looks of the window (every few milliseconds): far more than a player
  // plays in that time.
  static constexpr size_t kMonitorRoom = 4096;

  // Connects to the server `serverName` (empty: JACK's default, which the
  // environment's JACK_DEFAULT_SERVER may name) without starting one, and
  // starts mapping with `rules`, calling JACK through `jack`. Nothing, and
  // why in `problem`, when it cannot.
  static std::unique_ptr<JackLive> Open(const std::string& serverName, std::unique_ptr<const LiveRules> rules,
                                        OpenProblem& problem, const JackLibrary& jack = LinkedJackLibrary());
  // Stops as Stop() does (unless stopped already) and leaves the server.
  ~JackLive();
  JackLive(const JackLive&) = delete;
  JackLive& operator=(const JackLive&) = delete;

  // The client's name as the server gave it ("varnel", or "varnel-01" where
  // that was taken), and its ports' full names ("varnel:midi_in").
  std::string ClientName() const;
  std::string InputPortName() const;
  std::string OutputPortName() const;

  // Connects another client's output port to midi_in, or midi_out to
  // another client's input port; an existing connection counts. False when
  // the server refuses (no such port, or not a MIDI port of that direction).
  bool ConnectInput(const std::string& sourcePort);
  bool ConnectOutput(const std::string& destinationPort);
  // Undoes a connection; a connection that is not there counts as undone.
  bool DisconnectInput(const std::string& sourcePort);
  bool DisconnectOutput(const std::string& destinationPort);
  // Other clients' MIDI ports, as the server lists them: the output ports
  // that midi_in can take from, and the input ports that midi_out can feed,
  // each with whether it is connected now.
  std::vector<PortChoice> InputChoices() const;
  std::vector<PortChoice> OutputChoices() const;

  // New settings, in force from the next cycle on: notes already sounding
  // end where they started. Call from one thread only (the owner's).
  void Offer(std::unique_ptr<const LiveRules> rules) { rules_.Offer(std::move(rules)); }
  // The last settings offered are in force on the real-time thread.
  bool SettingsTaken() const { return rules_.Taken(); }
  // Frees the settings the real-time thread has put aside; call now and then.
  void Collect() { rules_.Collect(); }

  // Ends live play: the next cycle maps its input as usual, then sends a
  // note-off (8n key 40) for every key still sounding, channel by channel in
  // rising key order (in the cycles after it too, if one cannot hold them
  // all, which take no input); then nothing more goes out. Waits at most `timeout` for those
  // cycles; false when they did not come (the server stopped, or runs no
  // cycles), true when every note was ended.
  bool Stop(std::chrono::milliseconds timeout);

  // The server has gone away (shut down, or dropped this client). The
  // client runs no more cycles; the owner says so and closes it.
  bool ServerLost() const { return serverLost_.load(std::memory_order_acquire); }

  // Panic: in the next cycle, after its own events, every channel is sent
  // through the mapper as CC 123 (all notes off) would be: a note-off for
  // each key sounding there, then the controller (in the cycles after it
  // too, where one cannot hold them all).
  void Panic() { panicRequested_.store(true, std::memory_order_release); }

  // While monitoring, every channel message sent (mapped, or added: repairs,
  // a panic, the end) is also put into a ring for the owner to play: Take
  // gives the oldest, at most out.size(), and says how many. What found the
  // ring full is left out of it (not of the output), and counted by
  // MonitorLost. Monitoring that starts leaves out what an earlier one left
  // in the ring. Call from the owner's thread.
  void SetMonitoring(bool on);
  size_t TakeMonitored(std::span<LiveMessage> out) { return monitor_.Take(out); }
  uint64_t MonitorLost() const { return monitor_.Lost(); }

  LiveCounters Counters() const;

 private:
  enum class State : uint8_t { kRunning, kEnding, kEnded };

  JackLive(const JackLibrary& jack, jack_client_t* client, std::unique_ptr<const LiveRules> rules);

  static int Process(jack_nframes_t frames, void* self) noexcept;
  static int Xrun(void* self) noexcept;
  static void Shutdown(jack_status_t status, const char* reason, void* self) noexcept;
  // Writes one message to the output; false when the output has no room
  // for it. The mapper's messages also go to the monitor while it listens.
  bool Send(void* outputBuffer, jack_nframes_t time, std::span<const uint8_t> bytes) noexcept;
  bool Send(void* outputBuffer, jack_nframes_t time, const LiveMessage& message, bool monitored) noexcept;
  // Writes note-offs for what still sounds while the output has room,
  // counting them in `written`; true once nothing sounds.
  bool EndSounding(void* outputBuffer, jack_nframes_t time, uint64_t& written, bool monitored) noexcept;
  // Sends the panic's channels while the output has room for a whole
  // channel's, counting them in `written` and `dropped`; true once every
  // channel has been sent.
  bool SendPanic(void* outputBuffer, jack_nframes_t time, const LiveRules& rules, uint64_t& written,
                 uint64_t& dropped, bool monitored) noexcept;
  std::vector<PortChoice> Choices(unsigned long direction, jack_port_t* own) const;

  const JackLibrary& jack_;
  jack_client_t* client_;
  jack_port_t* input_ = nullptr;
  jack_port_t* output_ = nullptr;
  LiveRulesHandover rules_;
  LiveMap map_;  // the real-time thread's
  std::atomic<State> state_{State::kRunning};
  bool endBegun_ = false;  // the real-time thread's own: an ending cycle has run
  std::atomic<bool> serverLost_{false};
  bool active_ = false;
  std::atomic<bool> panicRequested_{false};
  // The real-time thread's: a panic under way, and the next channel it sends.
  bool panicking_ = false;
  uint8_t panicChannel_ = 0;
  std::atomic<bool> monitoring_{false};
  MessageRing<kMonitorRoom> monitor_;

  std::atomic<uint64_t> cycles_{0};
  std::atomic<uint64_t> eventsIn_{0};
  std::atomic<uint64_t> eventsOut_{0};
  std::atomic<uint64_t> eventsDropped_{0};
  std::atomic<uint64_t> xruns_{0};
};

}  // namespace varnel::live
