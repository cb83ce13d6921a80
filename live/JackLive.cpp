#include "live/JackLive.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/MidiGrammar.h"
#include "live/RealtimeWatch.h"

namespace varnel::live {

namespace {

// Calls the watch hooks, where a build defines them, around one cycle.
class WatchedCycle {
 public:
  WatchedCycle() noexcept {
    if (varnel_live_cycle_begins != nullptr) varnel_live_cycle_begins();
  }
  ~WatchedCycle() {
    if (varnel_live_cycle_ends != nullptr) varnel_live_cycle_ends();
  }
  WatchedCycle(const WatchedCycle&) = delete;
  WatchedCycle& operator=(const WatchedCycle&) = delete;
};

// Room in the output for a whole channel of the panic: every key's note-off
// and the controller, each taking at most this many bytes with the port
// buffer's own record of it.
constexpr size_t kBytesPerEventAtMost = 16;
constexpr size_t kPanicChannelRoom = LiveMap::kMostMessagesPerInput * kBytesPerEventAtMost;

}  // namespace

std::unique_ptr<JackLive> JackLive::Open(const std::string& serverName, std::unique_ptr<const LiveRules> rules,
                                         OpenProblem& problem, const JackLibrary& jack) {
  // Never starts a server of its own: live play goes through the one the
  // user runs (jackd, or PipeWire's).
  const auto options = static_cast<jack_options_t>(JackNoStartServer | (serverName.empty() ? 0 : JackServerName));
  jack_status_t status{};
  jack_client_t* client = jack.jack_client_open(kClientName, options, &status, serverName.c_str());
  if (client == nullptr) {
    problem = OpenProblem::kNoServer;
    return nullptr;
  }
  std::unique_ptr<JackLive> live(new JackLive(jack, client, std::move(rules)));
  live->input_ = jack.jack_port_register(client, kInputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  live->output_ = jack.jack_port_register(client, kOutputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (live->input_ == nullptr || live->output_ == nullptr ||
      jack.jack_set_process_callback(client, Process, live.get()) != 0 ||
      jack.jack_set_xrun_callback(client, Xrun, live.get()) != 0) {
    problem = OpenProblem::kPortsRefused;
    return nullptr;
  }
  jack.jack_on_info_shutdown(client, Shutdown, live.get());
  if (jack.jack_activate(client) != 0) {
    problem = OpenProblem::kPortsRefused;
    return nullptr;
  }
  live->active_ = true;
  return live;
}

JackLive::JackLive(const JackLibrary& jack, jack_client_t* client, std::unique_ptr<const LiveRules> rules)
    : jack_(jack), client_(client), rules_(std::move(rules)) {}

JackLive::~JackLive() {
  if (active_ && !ServerLost() && state_.load() != State::kEnded) Stop(std::chrono::seconds(1));
  // After a lost server the client is closed all the same, which frees what
  // the library holds for it.
  if (active_ && !ServerLost()) jack_.jack_deactivate(client_);
  jack_.jack_client_close(client_);
}

std::string JackLive::ClientName() const { return jack_.jack_get_client_name(client_); }
std::string JackLive::InputPortName() const { return jack_.jack_port_name(input_); }
std::string JackLive::OutputPortName() const { return jack_.jack_port_name(output_); }

bool JackLive::ConnectInput(const std::string& sourcePort) {
  const int result = jack_.jack_connect(client_, sourcePort.c_str(), jack_.jack_port_name(input_));
  return result == 0 || result == EEXIST;
}

bool JackLive::ConnectOutput(const std::string& destinationPort) {
  const int result = jack_.jack_connect(client_, jack_.jack_port_name(output_), destinationPort.c_str());
  return result == 0 || result == EEXIST;
}

bool JackLive::DisconnectInput(const std::string& sourcePort) {
  return !jack_.jack_port_connected_to(input_, sourcePort.c_str()) ||
         jack_.jack_disconnect(client_, sourcePort.c_str(), jack_.jack_port_name(input_)) == 0;
}

bool JackLive::DisconnectOutput(const std::string& destinationPort) {
  return !jack_.jack_port_connected_to(output_, destinationPort.c_str()) ||
         jack_.jack_disconnect(client_, jack_.jack_port_name(output_), destinationPort.c_str()) == 0;
}

std::vector<PortChoice> JackLive::InputChoices() const { return Choices(JackPortIsOutput, input_); }
std::vector<PortChoice> JackLive::OutputChoices() const { return Choices(JackPortIsInput, output_); }

// The MIDI ports of other clients whose direction is `direction`, each with
// whether it is connected to the client's port `own`.
std::vector<PortChoice> JackLive::Choices(unsigned long direction, jack_port_t* own) const {
  std::vector<PortChoice> choices;
  const char** names = jack_.jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
  if (names == nullptr) return choices;
  for (const char** name = names; *name != nullptr; ++name) {
    const jack_port_t* port = jack_.jack_port_by_name(client_, *name);
    if (port == nullptr || jack_.jack_port_is_mine(client_, port)) continue;
    choices.push_back({.name = *name, .connected = jack_.jack_port_connected_to(own, *name) != 0});
  }
  jack_.jack_free(static_cast<void*>(names));
  return choices;
}

void JackLive::SetMonitoring(bool on) {
  if (on && !monitoring_.load(std::memory_order_acquire)) {
    // Put there before the last monitoring ended: their notes' ends were not.
    std::array<LiveMessage, 256> stale;
    while (monitor_.Take(stale) != 0) {
    }
  }
  monitoring_.store(on, std::memory_order_release);
}

bool JackLive::Stop(std::chrono::milliseconds timeout) {
  State running = State::kRunning;
  state_.compare_exchange_strong(running, State::kEnding, std::memory_order_acq_rel);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (state_.load(std::memory_order_acquire) != State::kEnded) {
    if (ServerLost() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

LiveCounters JackLive::Counters() const {
  return {.cycles = cycles_.load(std::memory_order_relaxed),
          .eventsIn = eventsIn_.load(std::memory_order_relaxed),
          .eventsOut = eventsOut_.load(std::memory_order_relaxed),
          .eventsDropped = eventsDropped_.load(std::memory_order_relaxed),
          .xruns = xruns_.load(std::memory_order_relaxed)};
}

int JackLive::Process(jack_nframes_t frames, void* self) noexcept {
  const WatchedCycle watched;
  JackLive& live = *static_cast<JackLive*>(self);
  const JackLibrary& jack = live.jack_;
  void* const in = jack.jack_port_get_buffer(live.input_, frames);
  void* const out = jack.jack_port_get_buffer(live.output_, frames);
  jack.jack_midi_clear_buffer(out);
  live.cycles_.fetch_add(1, std::memory_order_relaxed);
  const State state = live.state_.load(std::memory_order_acquire);
  if (state == State::kEnded) return 0;

  const LiveRules& rules = live.rules_.Current();
  const bool monitored = live.monitoring_.load(std::memory_order_acquire);
  // Once the end has begun, input is left out: a note started after the end
  // has passed its key would never be ended.
  const uint32_t count = live.endBegun_ ? 0 : jack.jack_midi_get_event_count(in);
  uint64_t written = 0;
  uint64_t dropped = 0;
  jack_nframes_t lastTime = 0;
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack.jack_midi_event_get(&event, in, i) != 0) continue;
    lastTime = event.time;
    const LiveOutput output = live.map_.Map({event.buffer, event.size}, rules);
    if (output.passesInput) {
      // System messages: the monitor's synthesizer has no use for them.
      const bool fits = live.Send(out, event.time, {event.buffer, event.size});
      written += fits;
      dropped += !fits;
    }
    for (const LiveMessage& message : output.messages) {
      const bool fits = live.Send(out, event.time, message, monitored);
      written += fits;
      dropped += !fits;
    }
  }
  live.eventsIn_.fetch_add(count, std::memory_order_relaxed);
  // A panic asked for while one is under way comes after it, whole.
  if (state == State::kRunning &&
      (live.panicking_ || live.panicRequested_.exchange(false, std::memory_order_acq_rel))) {
    live.panicking_ = !live.SendPanic(out, lastTime, rules, written, dropped, monitored);
  }
  // The last cycle: what sounds ends after the cycle's own events.
  if (state == State::kEnding) {
    live.endBegun_ = true;
    if (live.EndSounding(out, lastTime, written, monitored)) live.state_.store(State::kEnded, std::memory_order_release);
  }
  live.eventsOut_.fetch_add(written, std::memory_order_relaxed);
  live.eventsDropped_.fetch_add(dropped, std::memory_order_relaxed);
  return 0;
}

bool JackLive::Send(void* outputBuffer, jack_nframes_t time, std::span<const uint8_t> bytes) noexcept {
  jack_midi_data_t* room = jack_.jack_midi_event_reserve(outputBuffer, time, bytes.size());
  if (room == nullptr) return false;
  std::memcpy(room, bytes.data(), bytes.size());
  return true;
}

bool JackLive::Send(void* outputBuffer, jack_nframes_t time, const LiveMessage& message, bool monitored) noexcept {
  if (!Send(outputBuffer, time, message.Bytes())) return false;
  if (monitored) monitor_.Put(message);
  return true;
}

bool JackLive::EndSounding(void* outputBuffer, jack_nframes_t time, uint64_t& written, bool monitored) noexcept {
  // One at a time, each only while the buffer has room for it: a note-off
  // taken from the mapper is never lost.
  constexpr size_t kNoteOffBytes = 3;
  std::array<LiveMessage, 1> noteOff;
  while (jack_.jack_midi_max_event_size(outputBuffer) >= kNoteOffBytes) {
    if (map_.EndSounding(noteOff) == 0) return true;
    written += Send(outputBuffer, time, noteOff[0], monitored);
  }
  return false;
}

bool JackLive::SendPanic(void* outputBuffer, jack_nframes_t time, const LiveRules& rules, uint64_t& written,
                         uint64_t& dropped, bool monitored) noexcept {
  // A channel is sent whole, and only where the output has room for the
  // most it can bring; the first of a cycle goes all the same, so that a
  // small buffer slows the panic down rather than stopping it.
  for (bool first = true; panicChannel_ < kChannelCount; first = false) {
    if (!first && jack_.jack_midi_max_event_size(outputBuffer) < kPanicChannelRoom) return false;
    const std::array<uint8_t, 3> allNotesOff = {smf::ControllerStatus(panicChannel_), smf::kAllNotesOff, 0};
    // Through the mapper, as a player's own CC 123: its note-offs, then the
    // controller, and the channel forgotten.
    const LiveOutput output = map_.Map(allNotesOff, rules);
    for (const LiveMessage& message : output.messages) {
      const bool fits = Send(outputBuffer, time, message, monitored);
      written += fits;
      dropped += !fits;
    }
    ++panicChannel_;
  }
  panicChannel_ = 0;
  return true;
}

int JackLive::Xrun(void* self) noexcept {
  static_cast<JackLive*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void JackLive::Shutdown(jack_status_t, const char*, void* self) noexcept {
  static_cast<JackLive*>(self)->serverLost_.store(true, std::memory_order_release);
}

}  // namespace varnel::live
