// What a batch of conversions follows wherever it runs, in the converter
// (varnel-convert --out-dir) and in the window (一括変換): where each input's
// output goes and which outputs must not be written, the totals that its
// summary gives, and the memory it keeps from one file to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ConversionReport.h"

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
