#include "live/JackLive.h"

#include <jack/midiport.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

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

// One event into the output buffer; false when the buffer has no room.
bool Write(void* buffer, jack_nframes_t time, const uint8_t* bytes, size_t size) noexcept {
  jack_midi_data_t* room = jack_midi_event_reserve(buffer, time, size);
  if (room == nullptr) return false;
  std::memcpy(room, bytes, size);
  return true;
}

}  // namespace

std::unique_ptr<JackLive> JackLive::Open(const std::string& serverName, std::unique_ptr<const LiveRules> rules,
                                         OpenProblem& problem) {
  // Never starts a server of its own: live play goes through the one the
  // user runs (jackd, or PipeWire's).
  const auto options = static_cast<jack_options_t>(JackNoStartServer | (serverName.empty() ? 0 : JackServerName));
  jack_status_t status{};
  jack_client_t* client = jack_client_open(kClientName, options, &status, serverName.c_str());
  if (client == nullptr) {
    problem = OpenProblem::kNoServer;
    return nullptr;
  }
  std::unique_ptr<JackLive> live(new JackLive(client, std::move(rules)));
  live->input_ = jack_port_register(client, kInputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  live->output_ = jack_port_register(client, kOutputPort, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (live->input_ == nullptr || live->output_ == nullptr ||
      jack_set_process_callback(client, Process, live.get()) != 0 ||
      jack_set_xrun_callback(client, Xrun, live.get()) != 0) {
    problem = OpenProblem::kPortsRefused;
    return nullptr;
  }
  jack_on_info_shutdown(client, Shutdown, live.get());
  if (jack_activate(client) != 0) {
    problem = OpenProblem::kPortsRefused;
    return nullptr;
  }
  live->active_ = true;
  return live;
}

JackLive::JackLive(jack_client_t* client, std::unique_ptr<const LiveRules> rules)
    : client_(client), rules_(std::move(rules)) {}

JackLive::~JackLive() {
  if (active_ && !ServerLost() && state_.load() != State::kEnded) Stop(std::chrono::seconds(1));
  // After a lost server the client is closed all the same, which frees what
  // the library holds for it.
  if (active_ && !ServerLost()) jack_deactivate(client_);
  jack_client_close(client_);
}

std::string JackLive::ClientName() const { return jack_get_client_name(client_); }
std::string JackLive::InputPortName() const { return jack_port_name(input_); }
std::string JackLive::OutputPortName() const { return jack_port_name(output_); }

bool JackLive::ConnectInput(const std::string& sourcePort) {
  const int result = jack_connect(client_, sourcePort.c_str(), jack_port_name(input_));
  return result == 0 || result == EEXIST;
}

bool JackLive::ConnectOutput(const std::string& destinationPort) {
  const int result = jack_connect(client_, jack_port_name(output_), destinationPort.c_str());
  return result == 0 || result == EEXIST;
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
  void* const in = jack_port_get_buffer(live.input_, frames);
  void* const out = jack_port_get_buffer(live.output_, frames);
  jack_midi_clear_buffer(out);
  live.cycles_.fetch_add(1, std::memory_order_relaxed);
  const State state = live.state_.load(std::memory_order_acquire);
  if (state == State::kEnded) return 0;

  const LiveRules& rules = live.rules_.Current();
  const uint32_t count = jack_midi_get_event_count(in);
  uint64_t written = 0;
  uint64_t dropped = 0;
  jack_nframes_t lastTime = 0;
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, in, i) != 0) continue;
    lastTime = event.time;
    const LiveOutput output = live.map_.Map({event.buffer, event.size}, rules);
    if (output.passesInput) {
      const bool fits = Write(out, event.time, event.buffer, event.size);
      written += fits;
      dropped += !fits;
    }
    for (const LiveMessage& message : output.messages) {
      const bool fits = Write(out, event.time, message.bytes.data(), message.size);
      written += fits;
      dropped += !fits;
    }
  }
  live.eventsIn_.fetch_add(count, std::memory_order_relaxed);
  // The last cycle: what sounds ends after the cycle's own events.
  if (state == State::kEnding && live.EndSounding(out, lastTime, written)) {
    live.state_.store(State::kEnded, std::memory_order_release);
  }
  live.eventsOut_.fetch_add(written, std::memory_order_relaxed);
  live.eventsDropped_.fetch_add(dropped, std::memory_order_relaxed);
  return 0;
}

bool JackLive::EndSounding(void* outputBuffer, jack_nframes_t time, uint64_t& written) noexcept {
  // One at a time, each only while the buffer has room for it: a note-off
  // taken from the mapper is never lost.
  constexpr size_t kNoteOffBytes = 3;
  std::array<LiveMessage, 1> noteOff;
  while (jack_midi_max_event_size(outputBuffer) >= kNoteOffBytes) {
    if (map_.EndSounding(noteOff) == 0) return true;
    written += Write(outputBuffer, time, noteOff[0].bytes.data(), noteOff[0].size);
  }
  return false;
}

int JackLive::Xrun(void* self) noexcept {
  static_cast<JackLive*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void JackLive::Shutdown(jack_status_t, const char*, void* self) noexcept {
  static_cast<JackLive*>(self)->serverLost_.store(true, std::memory_order_release);
}

}  // namespace varnel::live
