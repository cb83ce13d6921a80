// The conversion report put into words for the converter: a table in
// Japanese for a terminal, or one line of JSON for programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ConversionReport.h"

namespace varnel::cli {

// The report as text, ending with a line break: where the reading stopped,
// if it did; one row per channel that has notes; then the collisions kept.
std::string ReportText(const ConversionReport& report);

// The report of `file` as one JSON object on one line, without a line
// break: "file", "stopped", "stopped_at" and the 16 "channels".
std::string ReportJson(const std::string& file, const ConversionReport& report);

// What a batch's summary line counts of one file's report.
struct ReportCounts {
  uint64_t collisions = 0;
  uint64_t clamped = 0;
  static ReportCounts Of(const ConversionReport& report) { return {report.Collisions(), report.Clamped()}; }
};

// The collisions and clamped notes of a batch, for its summary line.
class ReportTotals {
 public:
  void Add(const ConversionReport& report) { Add(ReportCounts::Of(report)); }
  void Add(const ReportCounts& counts);
  // "、衝突 N 件 (M ファイル)、0〜127 に制限 N 件 (M ファイル)", to follow the
  // summary's counts of files.
  std::string SummaryPart() const;

 private:
  uint64_t collisions_ = 0;
  uint64_t clamped_ = 0;
  size_t filesWithCollisions_ = 0;
  size_t filesWithClamped_ = 0;
};

}  // namespace varnel::cli
