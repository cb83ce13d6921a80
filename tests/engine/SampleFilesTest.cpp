// Default settings over the public MIDI files: real tunes and files crafted
// to probe readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "TestSupport.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Searches the whole tree under the sample root and gives back an empty list when that root is not
// a directory; the test over all files turns the empty list into a skip rather than a failure.
std::vector<fs::path> SampleFiles() {
  std::vector<fs::path> files;
  const fs::path root = VARNEL_MIDI_SAMPLES;
  if (!fs::is_directory(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string extension = entry.path().extension().string();
    // The match is case-sensitive: .mid, .MID and .kar are taken, a spelling such as .Mid is not.
    if (entry.is_regular_file() && (extension == ".mid" || extension == ".MID" || extension == ".kar")) {
      files.push_back(entry.path());
    }
  }
  // The iterator gives entries in no specified order; sorting keeps the order of checks, and of
  // failure messages, the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

struct Outcome {
  bool finished;
  std::optional<StopReason> stop;
};

Outcome ConvertWithDefaults(const fs::path& path) {
  const test::Bytes input = test::ReadFile(path);
  MemorySource source(input);
  MemorySink sink;
  test::RecordingLog log;
  const PassOutcome outcome = ConvertStream(ReadSettings(SettingsFields::Defaults()), source, sink, log);

  // The test for an empty log comes first because back() on an empty vector is undefined.
  const bool finished = !log.lines.empty() && log.lines.back() == text::kFinished;
  EXPECT_EQ(finished, outcome.Converted()) << path << ": \"終了\" last exactly when converted";
  // Defaults change no byte: the output is the input up to where the pass stopped.
  EXPECT_LE(sink.Bytes().size(), input.size()) << path;
  // Compares only as many bytes as the pass wrote, so a file that stops part-way is held to a
  // prefix of its input.
  EXPECT_TRUE(std::equal(sink.Bytes().begin(), sink.Bytes().end(), input.begin())) << path;
  return {finished, outcome.stop};
}

TEST(SampleFiles, DefaultsCopyEveryFileUpToWhereThePassEnds) {
  const std::vector<fs::path> files = SampleFiles();
  if (files.empty()) GTEST_SKIP() << "no sample files at " << VARNEL_MIDI_SAMPLES;
  int finished = 0;
  // A file that stops part-way adds 0 and is no failure here; the checks inside
  // ConvertWithDefaults still run on it.
  for (const fs::path& file : files) finished += ConvertWithDefaults(file).finished;
  std::printf("%d of %zu sample files convert to the end\n", finished, files.size());
  EXPECT_GT(finished, 0);
}

TEST(SampleFiles, KnownEdgeCasesEndAsExpected) {
  const fs::path edge = fs::path(VARNEL_MIDI_SAMPLES) / "edge-cases";
  if (!fs::is_directory(edge)) GTEST_SKIP() << "no edge cases at " << edge;
  const std::vector<std::pair<std::string, Outcome>> expectations = {
      {"test-c-major-scale.mid", {true, std::nullopt}},
      {"test-vlq-4-byte.mid", {true, std::nullopt}},
      {"test-not-a-midi-file.mid", {false, StopReason::kNotSmf}},
      {"test-empty-file.mid", {false, StopReason::kNotSmf}},
      {"test-running-status-metaevent.mid", {false, StopReason::kRunningStatus}},
      {"test-illegal-message-f1-xx.mid", {false, StopReason::kSystemMessage}},
  };
  for (const auto& [name, expected] : expectations) {
    // An absent file is passed over, so its expectation goes unchecked.
    if (!fs::exists(edge / name)) continue;
    const Outcome outcome = ConvertWithDefaults(edge / name);
    EXPECT_EQ(outcome.finished, expected.finished) << name;
    EXPECT_EQ(outcome.stop, expected.stop) << name;
  }
}

}  // namespace
}  // namespace varnel
