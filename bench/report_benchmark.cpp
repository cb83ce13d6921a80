// The conversion report against the conversion, both of a generated 128 MB
// file on disk (in the page cache after the first run): the conversion
// reads the file and writes its output; the report reads the file and
// writes nothing. The report should take at most 3 times as long.
//
//   build/release/bench/report_benchmark
//
// runs each a few times with two settings and prints, per settings, the
// fastest run of each in elapsed time and in processor time (the latter
// steadier on a machine shared with other work), and their ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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
    bench::GenerateSmf(kFileSize, 1, {}, [&](std::span<const uint8_t> piece) {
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

// The settings of pass_benchmark: every channel mirrored around its own base
// and shifted, every other channel muted; notes collide only where the
// mirror clamps them.
TChannelSettings EveryChannelMirrored() {
  TChannelSettings settings = ReadSettings(SettingsFields::Defaults());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = -1;
    settings.Base[ch] = 48 + ch;
    settings.Mute[ch] = ch % 2 == 1;
    settings.ShiftOn[ch] = 1;
  }
  for (int pc = 0; pc < kPitchClassCount; ++pc) settings.PitchShift[pc] = pc % 3 - 1;
  return settings;
}

// The worst case for the report: no channel muted, every output key reached
// from two input keys or more (slope 0.5), or clamped (slope -2), so that
// every note is followed on the output side and many collide.
TChannelSettings EveryChannelMerging() {
  TChannelSettings settings = ReadSettings(SettingsFields::Defaults());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    settings.Slope[ch] = ch % 2 == 0 ? 0.5 : -2;
    settings.Base[ch] = 48 + ch;
  }
  return settings;
}

TChannelSettings SettingsNumber(int64_t number) { return number == 0 ? EveryChannelMirrored() : EveryChannelMerging(); }
const char* SettingsName(int64_t number) { return number == 0 ? "mirrored" : "merging"; }

double ProcessSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct Fastest {
  double elapsed = 1e9;
  double processor = 1e9;
};

// Per "report/mirrored" and the like.
std::map<std::string, Fastest>& FastestRuns() {
  static std::map<std::string, Fastest> fastest;
  return fastest;
}

void Timed(benchmark::State& state, const std::string& what, const std::function<bool()>& run) {
  Fastest& fastest = FastestRuns()[what + "/" + SettingsName(state.range(0))];
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = ProcessSeconds();
    if (!run()) {
      state.SkipWithError((what + " stopped").c_str());
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    fastest.elapsed = std::min(fastest.elapsed, elapsed);
    fastest.processor = std::min(fastest.processor, ProcessSeconds() - processorStart);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Conversion(benchmark::State& state) {
  const BenchFolder& folder = Folder();
  const TChannelSettings settings = SettingsNumber(state.range(0));
  Timed(state, "conversion", [&] {
    std::optional<FileSource> input = FileSource::Open(folder.Input());
    std::optional<FileSink> output = FileSink::Create(folder.Output());
    SilentLog log;
    return input && output && ConvertStream(settings, *input, *output, log).Converted();
  });
}

void BM_Report(benchmark::State& state) {
  const BenchFolder& folder = Folder();
  const TChannelSettings settings = SettingsNumber(state.range(0));
  Timed(state, "report", [&] {
    const ConversionReport report = ReportConversionOfFile(settings, folder.Input(), false);
    benchmark::DoNotOptimize(report.Collisions());
    return !report.stop;
  });
}

// Five runs of each with each settings; the fastest counts.
void Configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Arg(0)->Arg(1);
}
BENCHMARK(BM_Conversion)->Apply(Configure);
BENCHMARK(BM_Report)->Apply(Configure);

void PrintRatios() {
  for (const char* settings : {"mirrored", "merging"}) {
    const auto conversion = FastestRuns().find(std::string("conversion/") + settings);
    const auto report = FastestRuns().find(std::string("report/") + settings);
    if (conversion == FastestRuns().end() || report == FastestRuns().end()) continue;
    const Fastest& c = conversion->second;
    const Fastest& r = report->second;
    std::printf(
        "%s: conversion %.0f ms (processor %.0f ms), report %.0f ms (processor %.0f ms); "
        "report / conversion %.2f elapsed, %.2f processor\n",
        settings, 1e3 * c.elapsed, 1e3 * c.processor, 1e3 * r.elapsed, 1e3 * r.processor, r.elapsed / c.elapsed,
        r.processor / c.processor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
