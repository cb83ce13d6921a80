// The byte pass on a file held in memory, without the disk: how many bytes
// and events per second the pass itself walks, copies and rewrites. Generated
// files of every kind of event, and of real-music density with and without
// running status (the same music, so their times compare directly); and files
// made of the public tunes' real tracks, with every status byte and with the
// running status the tracks have (their events compare per event).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/SmfGenerator.h"
#include "bench/TrackConcatenation.h"
#include "engine/ByteStreams.h"
#include "engine/ChannelSettings.h"
#include "engine/ConvertStream.h"
#include "engine/ScaleTransforms.h"

namespace {

using namespace varnel;

constexpr size_t kFileSize = size_t{16} << 20;

const std::vector<uint8_t>& EveryKindFile() {
  static const std::vector<uint8_t> file = bench::GenerateSmf(kFileSize);
  return file;
}

const std::vector<uint8_t>& RealMusicFile() {
  static const std::vector<uint8_t> file = bench::GenerateSmf(kFileSize, 1, {.music = bench::Music::kRealDensity});
  return file;
}

const std::vector<uint8_t>& RealMusicRunningStatusFile() {
  static const std::vector<uint8_t> file =
      bench::GenerateSmf(kFileSize, 1, {.music = bench::Music::kRealDensity, .runningStatus = true});
  return file;
}

// The tracks of the public MIDI files the tests read (VARNEL_MIDI_SAMPLES,
// set by the build), concatenated.
const std::vector<uint8_t>& RealTracksFile(bench::TrackEncoding encoding) {
  static const std::vector<bench::SourceTrack> sources = bench::ReadSourceTracks(VARNEL_MIDI_SAMPLES);
  const auto make = [](bench::TrackEncoding in) {
    std::vector<uint8_t> file;
    bench::ConcatenateTracks(kFileSize, sources, in,
                             [&](std::span<const uint8_t> piece) { file.insert(file.end(), piece.begin(), piece.end()); });
    return file;
  };
  static const std::vector<uint8_t> everyStatus = make(bench::TrackEncoding::kEveryStatus);
  static const std::vector<uint8_t> asWritten = make(bench::TrackEncoding::kAsWritten);
  static const std::vector<uint8_t> fewestStatus = make(bench::TrackEncoding::kFewestStatus);
  switch (encoding) {
    case bench::TrackEncoding::kAsWritten: return asWritten;
    case bench::TrackEncoding::kFewestStatus: return fewestStatus;
    case bench::TrackEncoding::kEveryStatus: break;
  }
  return everyStatus;
}

// A file of the size of a typical song (the public tunes are 0.3 to 80 KB):
// in a batch, what a conversion sets up for each file counts beside its walk.
const std::vector<uint8_t>& SongSizedFile() {
  static const std::vector<uint8_t> file =
      bench::GenerateSmf(bench::kSmallestGeneratedFile, 1, {.music = bench::Music::kRealDensity, .runningStatus = true});
  return file;
}

// Every channel mirrored around its own base, shifted, and every other
// channel muted: every note event gets both bytes rewritten.
TChannelSettings EveryChannelTouched() {
  SettingsFields fields = SettingsFields::Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fields.SlopeText(ch) = "-1";
    fields.BaseText(ch) = std::to_string(48 + ch);
    fields.Mute(ch) = ch % 2 == 1;
    fields.ShiftOn(ch) = true;
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) fields.ShiftText(pc) = std::to_string(pc % 3 - 1);
  return ReadSettings(fields);
}

// Every channel mirrored and nothing muted, as bench/compare-with-copy.sh
// converts: every note byte is rewritten and every velocity kept.
TChannelSettings EveryChannelMirrored() {
  SettingsFields fields = SettingsFields::Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) fields.SlopeText(ch) = "-1";
  return ReadSettings(fields);
}

// Every channel mirrored in C major around E3 (slope -1, base 64 and a shift
// table of each channel's own), as the scale dialog writes it: the same
// line as EveryChannelMirrored with a table per channel on top.
TChannelSettings EveryChannelInvertedInCMajor() {
  SettingsFields fields = SettingsFields::Defaults();
  const Scale major = Scale::Named(0, ScaleMode::kMajor);
  const ScaleTransform inversion = DiatonicInversion{{64, 64}};
  const TransformSettings written =
      WriteAsSettings(std::get<ScaleMapping>(ScaleMapping::Make(major, inversion)), major, inversion);
  for (int ch = 0; ch < kChannelCount; ++ch) ApplyTransform(fields, ch, major, written, inversion);
  return ReadSettings(fields);
}

void RunPass(benchmark::State& state, const std::vector<uint8_t>& file, const TChannelSettings& settings,
             PassOptions options = {}) {
  for (auto _ : state) {
    MemorySource input(file);
    DiscardingSink output;
    SilentLog log;
    const PassOutcome outcome = ConvertStream(settings, input, output, log, options);
    if (outcome.stop) {
      state.SkipWithError((std::string("the pass stopped: ") + StopMessage(*outcome.stop)).c_str());
      break;
    }
    if (output.Written() != file.size()) {
      state.SkipWithError("the pass did not copy the whole file");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  // Events per second: files of real tracks hold different events in each encoding.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bench::CountEvents(file).events));
}

void BM_PassDefaultSettings(benchmark::State& state) {
  RunPass(state, EveryKindFile(), ReadSettings(SettingsFields::Defaults()));
}
void BM_PassEveryChannelTouched(benchmark::State& state) { RunPass(state, EveryKindFile(), EveryChannelTouched()); }
void BM_PassRealMusic(benchmark::State& state) { RunPass(state, RealMusicFile(), EveryChannelTouched()); }
void BM_PassRealMusicRunningStatus(benchmark::State& state) {
  RunPass(state, RealMusicRunningStatusFile(), EveryChannelTouched(), {.readRunningStatus = true});
}
void BM_PassRealMusicMirrored(benchmark::State& state) { RunPass(state, RealMusicFile(), EveryChannelMirrored()); }
void BM_PassRealMusicRunningStatusMirrored(benchmark::State& state) {
  RunPass(state, RealMusicRunningStatusFile(), EveryChannelMirrored(), {.readRunningStatus = true});
}
void BM_PassRealTracksMirrored(benchmark::State& state) {
  RunPass(state, RealTracksFile(bench::TrackEncoding::kEveryStatus), EveryChannelMirrored());
}
void BM_PassRealTracksRunningStatusMirrored(benchmark::State& state) {
  RunPass(state, RealTracksFile(bench::TrackEncoding::kAsWritten), EveryChannelMirrored(), {.readRunningStatus = true});
}
void BM_PassRealTracksFewestStatusMirrored(benchmark::State& state) {
  RunPass(state, RealTracksFile(bench::TrackEncoding::kFewestStatus), EveryChannelMirrored(),
          {.readRunningStatus = true});
}
void BM_PassRealTracksRunningStatusInvertedInCMajor(benchmark::State& state) {
  RunPass(state, RealTracksFile(bench::TrackEncoding::kAsWritten), EveryChannelInvertedInCMajor(),
          {.readRunningStatus = true});
}
void BM_PassSongSized(benchmark::State& state) {
  RunPass(state, SongSizedFile(), EveryChannelTouched(), {.readRunningStatus = true});
}

// The CPU time of the process; with repetitions, the fastest run shows the
// pass on a machine shared with other work better than the mean does.
void Configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->ComputeStatistics(
      "min", [](const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); });
}

BENCHMARK(BM_PassDefaultSettings)->Apply(Configure);
BENCHMARK(BM_PassEveryChannelTouched)->Apply(Configure);
BENCHMARK(BM_PassRealMusic)->Apply(Configure);
BENCHMARK(BM_PassRealMusicRunningStatus)->Apply(Configure);
BENCHMARK(BM_PassRealMusicMirrored)->Apply(Configure);
BENCHMARK(BM_PassRealMusicRunningStatusMirrored)->Apply(Configure);
BENCHMARK(BM_PassRealTracksMirrored)->Apply(Configure);
BENCHMARK(BM_PassRealTracksRunningStatusMirrored)->Apply(Configure);
BENCHMARK(BM_PassRealTracksFewestStatusMirrored)->Apply(Configure);
BENCHMARK(BM_PassRealTracksRunningStatusInvertedInCMajor)->Apply(Configure);
BENCHMARK(BM_PassSongSized)->Apply(Configure)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
