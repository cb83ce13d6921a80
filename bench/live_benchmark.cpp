// Live play against the file pass, on one machine:
//   - the live mapper per message, on the note events of the public tunes
//     (tests/data/midi/tunes) fed to it one at a time, track after track;
//   - the byte pass per event, on a file made of the same tunes' tracks;
//   - one JACK cycle of 256 frames carrying 256 events through the live
//     client, timed inside its process callback (the watch hooks of
//     live/RealtimeWatch.h), median and 99th percentile against the
//     cycle's length, on a dummy server the benchmark starts.
#include <benchmark/benchmark.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/TrackConcatenation.h"
#include "engine/ByteStreams.h"
#include "engine/ChannelSettings.h"
#include "engine/ConvertStream.h"
#include "engine/LiveMap.h"
#include "engine/MidiGrammar.h"
#include "live/JackLive.h"
#include "live/RealtimeWatch.h"

namespace {

using namespace varnel;
using Message = std::array<uint8_t, 3>;

// Every channel mirrored, as bench/pass_benchmark.cpp's real-track runs:
// every note byte is rewritten.
TChannelSettings EveryChannelMirrored() {
  SettingsFields fields = SettingsFields::Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) fields.SlopeText(ch) = "-1";
  return ReadSettings(fields);
}

const std::vector<bench::SourceTrack>& Tunes() {
  static const std::vector<bench::SourceTrack> tracks = bench::ReadSourceTracks(VARNEL_MIDI_SAMPLES "/tunes");
  return tracks;
}

// The note events (8n, 9n) of a track's events, each with its status byte.
void AppendNotes(std::span<const uint8_t> bytes, std::vector<Message>& notes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    (void)smf::ReadVarLen([&] { return bytes[pos++]; });
    const uint8_t status = bytes[pos];
    if (smf::IsChannelMessage(status)) {
      if (smf::KindOf(status) == smf::EventKind::kNote) notes.push_back({status, bytes[pos + 1], bytes[pos + 2]});
      pos += 1 + smf::ChannelDataBytes(status);
    } else {
      pos += status == 0xFF ? 2 : 1;  // a meta event has its type first
      const auto length = smf::ReadVarLen([&] { return bytes[pos++]; });
      pos += length.value_or(0);
    }
  }
}

// The note events of the tunes' tracks, in track order.
const std::vector<Message>& TuneNotes() {
  static const std::vector<Message> notes = [] {
    std::vector<Message> found;
    for (const bench::SourceTrack& track : Tunes()) AppendNotes(track.everyStatus, found);
    return found;
  }();
  return notes;
}

void BM_LiveMapTuneNotes(benchmark::State& state) {
  const std::vector<Message>& notes = TuneNotes();
  const LiveRules rules(EveryChannelMirrored());
  LiveMap map;
  size_t sent = 0;
  for (auto _ : state) {
    for (const Message& note : notes) sent += map.Map(note, rules).messages.size();
    benchmark::DoNotOptimize(sent);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes.size()));
  state.counters["notes"] = static_cast<double>(notes.size());
  state.counters["ns_per_message"] = benchmark::Counter(static_cast<double>(state.iterations() * notes.size()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FilePassTuneTracks(benchmark::State& state) {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> bytes;
    const auto append = [&](std::span<const uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); };
    bench::ConcatenateTracks(size_t{16} << 20, Tunes(), bench::TrackEncoding::kEveryStatus, append);
    return bytes;
  }();
  const TChannelSettings settings = EveryChannelMirrored();
  for (auto _ : state) {
    MemorySource input(file);
    DiscardingSink output;
    SilentLog log;
    if (ConvertStream(settings, input, output, log).stop) {
      state.SkipWithError("the pass stopped");
      break;
    }
  }
  const double events = static_cast<double>(bench::CountEvents(file).events);
  state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * events));
  state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(state.iterations()) * events,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The same time shared among the note events alone, which the pass
  // rewrites (the track chunks after the header, each a name and a length).
  static const double notes = [] {
    std::vector<Message> found;
    for (size_t chunk = 14; chunk + 8 <= file.size();) {
      const size_t length = smf::ReadBigEndian(4, [&, at = chunk + 4]() mutable { return file[at++]; });
      AppendNotes(std::span(file).subspan(chunk + 8, length), found);
      chunk += 8 + length;
    }
    return static_cast<double>(found.size());
  }();
  state.counters["ns_per_note_event"] = benchmark::Counter(static_cast<double>(state.iterations()) * notes,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The JACK cycle. The hooks time each process callback of the live client
// while `recording` is set, into room made beforehand.
constexpr jack_nframes_t kPeriod = 256;
constexpr jack_nframes_t kRate = 48000;
constexpr size_t kMeasuredCycles = 2000;
std::atomic<bool> recording{false};
std::vector<int64_t> cycleNanoseconds(kMeasuredCycles);
std::atomic<size_t> measured{0};
thread_local timespec cycleStart;

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

extern "C" void varnel_live_cycle_begins() { clock_gettime(CLOCK_MONOTONIC, &cycleStart); }
extern "C" void varnel_live_cycle_ends() {
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!recording.load(std::memory_order_relaxed)) return;
  const size_t slot = measured.fetch_add(1, std::memory_order_relaxed);
  if (slot < kMeasuredCycles) cycleNanoseconds[slot] = Nanoseconds(end) - Nanoseconds(cycleStart);
}

namespace {

// 256 events at frames 0 to 255 in every cycle: a note-on and its note-off
// in turn, over 16 channels and 64 keys.
int SendFullCycle(jack_nframes_t frames, void* port) {
  void* buffer = jack_port_get_buffer(static_cast<jack_port_t*>(port), frames);
  jack_midi_clear_buffer(buffer);
  for (jack_nframes_t i = 0; i < frames; ++i) {
    const auto channel = static_cast<uint8_t>(i / 2 % 16);
    const auto key = static_cast<uint8_t>(36 + i / 2 % 64);
    const uint8_t event[3] = {static_cast<uint8_t>((i % 2 == 0 ? 0x90 : 0x80) | channel), key,
                              static_cast<uint8_t>(i % 2 == 0 ? 100 : 0)};
    jack_midi_event_write(buffer, i, event, 3);
  }
  return 0;
}

void BM_JackCycle256Events(benchmark::State& state) {
  const std::string server = "varnel-bench-" + std::to_string(getpid());
  const pid_t jackd = fork();
  if (jackd == 0) {
    // The server's own complaints (xruns of a server without real-time
    // scheduling) would go between the benchmark's lines.
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    const std::string period = std::to_string(kPeriod);
    const std::string rate = std::to_string(kRate);
    execlp(VARNEL_JACKD, VARNEL_JACKD, "-n", server.c_str(), "--no-realtime", "-d", "dummy", "-r", rate.c_str(), "-p",
           period.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  jack_status_t status{};
  jack_client_t* sender = nullptr;
  for (int attempt = 0; attempt < 500 && sender == nullptr; ++attempt) {
    sender = jack_client_open("varnel-bench-send", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                              &status, server.c_str());
    if (sender == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  live::OpenProblem problem{};
  std::unique_ptr<live::JackLive> live;
  if (sender != nullptr) {
    live = live::JackLive::Open(server, std::make_unique<const LiveRules>(EveryChannelMirrored()), problem);
  }
  if (live == nullptr) {
    state.SkipWithError("no JACK server (Debian: jackd2)");
  } else {
    jack_port_t* out = jack_port_register(sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(sender, SendFullCycle, out);
    jack_activate(sender);
    live->ConnectInput(jack_port_name(out));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // sending in every cycle by now
    const live::LiveCounters before = live->Counters();
    for (auto _ : state) {
      measured = 0;
      recording = true;
      while (measured.load() < kMeasuredCycles) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      recording = false;
      std::vector<int64_t> sorted(cycleNanoseconds);
      std::sort(sorted.begin(), sorted.end());
      const double median = static_cast<double>(sorted[sorted.size() / 2]) / 1e3;
      const double p99 = static_cast<double>(sorted[sorted.size() * 99 / 100]) / 1e3;
      state.SetIterationTime(median / 1e6);
      state.counters["median_us"] = median;
      state.counters["p99_us"] = p99;
      state.counters["max_us"] = static_cast<double>(sorted.back()) / 1e3;
      state.counters["cycle_us"] = 1e6 * kPeriod / kRate;
      state.counters["p99_share_of_cycle"] = p99 / (1e6 * kPeriod / kRate);
    }
    const live::LiveCounters after = live->Counters();
    state.counters["events_per_cycle"] =
        static_cast<double>(after.eventsIn - before.eventsIn) / static_cast<double>(after.cycles - before.cycles);
    state.counters["dropped"] = static_cast<double>(after.eventsDropped - before.eventsDropped);
    live.reset();
  }
  if (sender != nullptr) jack_client_close(sender);
  kill(jackd, SIGTERM);
  waitpid(jackd, nullptr, 0);
}

}  // namespace

// The CPU time of the process; with repetitions, the fastest run shows the
// code on a machine shared with other work better than the mean does.
void Configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->ComputeStatistics(
      "min", [](const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); });
}

BENCHMARK(BM_LiveMapTuneNotes)->Apply(Configure);
BENCHMARK(BM_FilePassTuneTracks)->Apply(Configure);
BENCHMARK(BM_JackCycle256Events)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
