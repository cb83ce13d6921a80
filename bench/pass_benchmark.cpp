// The byte pass on a generated file held in memory, without the disk: how
// many bytes per second the pass itself walks, copies and rewrites.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/SmfGenerator.h"
#include "engine/ByteStreams.h"
#include "engine/ChannelSettings.h"
#include "engine/ConvertStream.h"

namespace {

using namespace varnel;

constexpr size_t kFileSize = size_t{16} << 20;

const std::vector<uint8_t>& GeneratedFile() {
  static const std::vector<uint8_t> file = bench::GenerateSmf(kFileSize);
  return file;
}

// Takes every byte and keeps none, so that only the pass is measured.
class DiscardingSink : public ByteSink {
 public:
  bool Write(const uint8_t*, size_t count) override {
    written_ += count;
    return true;
  }
  size_t Written() const { return written_; }

 private:
  size_t written_ = 0;
};

class QuietLog : public ConversionLog {
 public:
  void LogAppend(const std::string&) override {}
};

// Every channel mirrored around its own base, shifted, and every other
// channel muted: every note event gets both bytes rewritten.
TChannelSettings EveryChannelTouched() {
  SettingsFields fields = SettingsFields::Defaults();
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fields.texts[ch] = "-1";
    fields.texts[SettingsFields::kFirstBase + ch] = std::to_string(48 + ch);
    fields.checks[ch] = ch % 2 == 1;
    fields.checks[SettingsFields::kFirstShiftOn + ch] = true;
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) fields.texts[SettingsFields::kFirstShift + pc] = std::to_string(pc % 3 - 1);
  return ReadSettings(fields);
}

void RunPass(benchmark::State& state, const TChannelSettings& settings) {
  const std::vector<uint8_t>& file = GeneratedFile();
  for (auto _ : state) {
    MemorySource input(file);
    DiscardingSink output;
    QuietLog log;
    const PassOutcome outcome = ConvertStream(settings, input, output, log);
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
}

void BM_PassDefaultSettings(benchmark::State& state) { RunPass(state, ReadSettings(SettingsFields::Defaults())); }
void BM_PassEveryChannelTouched(benchmark::State& state) { RunPass(state, EveryChannelTouched()); }

// The CPU time of the process; with repetitions, the fastest run shows the
// pass on a machine shared with other work better than the mean does.
void Configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->ComputeStatistics(
      "min", [](const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); });
}

BENCHMARK(BM_PassDefaultSettings)->Apply(Configure);
BENCHMARK(BM_PassEveryChannelTouched)->Apply(Configure);

}  // namespace

BENCHMARK_MAIN();
