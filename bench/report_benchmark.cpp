// The conversion report against the conversion, both from a generated file
// on disk: the report reads the file twice (the byte pass, then the tracks
// merged by tick) and writes nothing; the conversion reads it once and
// writes it. The report should take at most 3 times as long.
//
//   build/release/bench/report_benchmark --benchmark_repetitions=5
//
// prints both, and the ratio of the fastest runs as report_to_conversion.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/SmfGenerator.h"
#include "engine/ByteStreams.h"
#include "engine/ConversionReport.h"
#include "engine/ConvertStream.h"

namespace {

using namespace varnel;
namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t{128} << 20;

// A folder of its own with the generated file, removed when the program ends.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (fs::temp_directory_path() / "varnel-report-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::ofstream out(Input(), std::ios::binary);
    bench::GenerateSmf(kFileSize, 1, [&](std::span<const uint8_t> piece) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    });
  }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Input() const { return (root_ / "generated.mid").string(); }
  std::string Output() const { return (root_ / "converted.mid").string(); }

 private:
  fs::path root_;
};

const BenchFolder& Folder() {
  static const BenchFolder folder;
  return folder;
}

class QuietLog : public ConversionLog {
 public:
  void LogAppend(const std::string&) override {}
  void Message(const std::string& text) override { message = text; }
  std::string message;
};

// Every channel flattened onto a few keys and every other one shifted: many
// collisions and clamped notes, and every note byte rewritten.
TChannelSettings Busy() {
  TChannelSettings settings = ReadSettings(SettingsFields::Defaults());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = ch % 2 == 0 ? 0.5 : -2;
    settings.Base[ch] = 48 + ch;
    settings.ShiftOn[ch] = ch % 3 == 0;
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) settings.PitchShift[pc] = pc % 3 - 1;
  return settings;
}

std::map<std::string, double>& FastestSeconds() {
  static std::map<std::string, double> fastest;
  return fastest;
}

// Real time, files in the page cache after the first run.
void Timed(benchmark::State& state, const std::string& name, const std::function<bool()>& run) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
      state.SkipWithError((name + " stopped").c_str());
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    auto [entry, added] = FastestSeconds().emplace(name, seconds);
    if (!added) entry->second = std::min(entry->second, seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Conversion(benchmark::State& state) {
  const BenchFolder& folder = Folder();
  const TChannelSettings settings = Busy();
  Timed(state, "conversion", [&] {
    std::optional<FileSource> input = FileSource::Open(folder.Input());
    std::optional<FileSink> output = FileSink::Create(folder.Output());
    QuietLog log;
    return input && output && ConvertStream(settings, *input, *output, log).Converted();
  });
}

void BM_Report(benchmark::State& state) {
  const BenchFolder& folder = Folder();
  const TChannelSettings settings = Busy();
  Timed(state, "report", [&] {
    const ConversionReport report = ReportConversionOfFile(settings, folder.Input(), false);
    benchmark::DoNotOptimize(report.Collisions());
    return !report.stop;
  });
}

BENCHMARK(BM_Conversion)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& fastest = FastestSeconds();
  if (fastest.count("report") && fastest.count("conversion")) {
    std::printf("fastest conversion %.1f ms, fastest report %.1f ms, report_to_conversion %.2f\n",
                1e3 * fastest.at("conversion"), 1e3 * fastest.at("report"),
                fastest.at("report") / fastest.at("conversion"));
  }
  return 0;
}
