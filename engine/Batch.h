// What a batch of conversions follows wherever it runs, in the converter
// (varnel-convert --out-dir) and in the window (一括変換): where each input's
// output goes and which outputs must not be written, the step that converts
// one file, the totals that its summary gives, and the memory it keeps from
// one file to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/ConversionReport.h"
#include "engine/ConvertFile.h"
#include "engine/StopReason.h"

namespace varnel {

// Where one input of a batch is written, and why it must not be.
struct BatchOutput {
  // The output folder joined with the input's own file name.
  std::string path;
  // An earlier input has the same output path (same file name): its output
  // would be overwritten by this one's. The index of the first such input.
  std::optional<size_t> sameNameAs{};
  // The output is one of the batch's inputs (by any path, link or ".."):
  // writing it would destroy that input before, or after, it is read.
  bool isAnInput = false;
};

// The output of each of `inputs` in `outDir`, in the same order.
std::vector<BatchOutput> PlanBatchOutputs(const std::vector<std::string>& inputs, const std::string& outDir);

// The settings read once before a batch's first file, for every file's
// conversion and report: no field is refused after this, and each key's rule
// is worked out once unless a channel keeps its register.
struct BatchSettings {
  // Raises ConversionError when a field does not hold a number.
  explicit BatchSettings(const SettingsFields& fields);

  PreparedSettings conversion;
  ReportSettings reports;
};

// What the converter and the window do differently with one file of a batch.
struct BatchFileOptions {
  // A dry run: the report alone, and no file written.
  bool dryRun = false;
  // Whether the input's report is read: the window counts every file's, the
  // converter reads it only to print it.
  bool report = true;
  // Also for a file whose output was left as it was: the converter prints
  // the report of every file it was given, the window counts the files it
  // converted or stopped.
  bool reportSkipped = false;
  // Asked when a file's output exists: true to overwrite it, false to leave
  // it as it is and skip the file. The converter answers with --force; the
  // window with its choice or its question.
  std::function<bool(const std::string& output)> mayOverwrite;
};

// What came of one file of a batch.
struct BatchFileResult {
  // Why the file was not converted (in a dry run, why its reading stopped);
  // nothing when it was, or when it was skipped or refused for its name.
  std::optional<StopReason> stop{};
  // Where in the input the byte pass stopped, when it stopped the file after
  // its output was created.
  std::optional<uint64_t> stoppedAt{};
  // Its output existed and was left as it was.
  bool skipped = false;
  // Not converted: an earlier input has the same output name.
  bool sameOutputName = false;
  // The conversion's log, each line ending with '\n'; empty where none began.
  std::string log{};
  // The input's report, where it was read; for a file whose conversion or
  // report threw, a report that stops with the same reason.
  std::optional<ConversionReport> report{};

  bool Converted() const { return !stop && !skipped && !sameOutputName; }
};

// One file of a batch, the same wherever the batch runs: its output checked
// against the plan (an output that is an input, or that an earlier input
// writes, is refused), the file converted into it with a log of its own
// (the question about an existing output put to `options.mayOverwrite`),
// then the input's report read, with the repairs where the settings ask for
// them. Nothing it throws goes further: the file stops with kOutOfMemory for
// std::bad_alloc, otherwise with kUnexpectedError and the exception's text
// as the last line of its log, so that the batch goes on with the next file.
// A file that throws leaves its output as a conversion that stops part-way
// leaves it: with the bytes written to it so far, not removed.
BatchFileResult ConvertBatchFile(const std::string& input, const BatchOutput& output, const BatchSettings& settings,
                                 const BatchFileOptions& options);

// What a batch's summary line counts of one file's report: a worker takes
// them from the report it made, so that only they wait for the summary.
struct ReportCounts {
  uint64_t collisions = 0;
  uint64_t clamped = 0;
  static ReportCounts Of(const ConversionReport& report) { return {report.Collisions(), report.Clamped()}; }
};

// The collisions and clamped notes of a batch's reports, for its summary line.
class ReportTotals {
 public:
  // `wholeRanges`: every channel's range is 0..127, which the line then names.
  explicit ReportTotals(bool wholeRanges = true) : wholeRanges_(wholeRanges) {}

  void Add(const ConversionReport& report) { Add(ReportCounts::Of(report)); }
  void Add(const ReportCounts& counts);
  // "、衝突 N 件 (M ファイル)、0〜127 に制限 N 件 (M ファイル)", to follow the
  // summary's counts of files; "音域に制限" where some channel has another range.
  std::string SummaryPart() const;

 private:
  bool wholeRanges_;
  uint64_t collisions_ = 0;
  uint64_t clamped_ = 0;
  size_t filesWithCollisions_ = 0;
  size_t filesWithClamped_ = 0;
};

// A batch allocates and frees the conversion's and the report's buffers
// (256 KB and more) for every file. By default the C library hands such
// memory back to the system when it is freed, and every file then faults
// its buffers in afresh, which costs more than converting a small file.
// Keeps it in the process instead, for the rest of the process.
void KeepFreedMemoryForTheNextFile();

}  // namespace varnel
