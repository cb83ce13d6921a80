// What the batch window keeps of each file it has converted: the outcome,
// the report's counts and the conversion's log; the table model that shows
// them, the files they are saved as (CSV, JSON Lines) and the summary line.
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Batch.h"
#include "engine/ConversionReport.h"
#include "engine/StopReason.h"

namespace varnel::batch {

enum class FileOutcome : uint8_t { kConverted, kSkipped, kStopped };

// The report's counts of one file, summed over its channels, one for each
// of the report's columns (kReportColumns) in their order.
using FileCounts = std::array<int64_t, kReportColumns.size()>;

FileCounts CountsOf(const ConversionReport& report);

// Whether a batch's table and saved results have the report's `column`:
// those the report's tables show (ShowsColumn), where a file's sum over its
// channels says something (not the register's octaves, which belong to a
// channel).
bool BatchShows(const ReportColumn& column, ReportTables tables);

struct FileResult {
  QString input;
  FileOutcome outcome = FileOutcome::kConverted;
  // Why it stopped (kStopped only), and where in the input when the byte
  // pass stopped it; nothing for a stop before the pass.
  std::optional<StopReason> stop{};
  std::optional<uint64_t> stoppedAt{};
  // What the settings do to the input's notes; nothing for a skipped file,
  // which is not read.
  std::optional<FileCounts> counts{};
  // The conversion's log, each line ending with '\n'; empty where no
  // conversion began.
  std::string log{};
};

// The table's 結果: 変換済み, スキップ, or the stop message with its byte offset.
QString OutcomeText(const FileResult& result);

// The table of results, one row per file in the order converted: the file,
// its outcome, then the report's columns. Rows come in batches (Append), so
// that a view lays itself out once for many files.
class ResultModel : public QAbstractTableModel {
 public:
  static constexpr int kFileColumn = 0;
  static constexpr int kOutcomeColumn = 1;
  static constexpr int kFirstCountColumn = 2;
  static constexpr int kColumnCount = kFirstCountColumn + int(kReportColumns.size());
  // What a sort compares: the text, or the count as a number (-1 where
  // there is none, so that skipped files come first).
  static constexpr int kSortRole = Qt::UserRole;

  using QAbstractTableModel::QAbstractTableModel;

  // ファイル, 結果, then the report's headings.
  static QString Heading(int column);
  // What a heading's tooltip says, where `repairs`: the batch's settings ask
  // for repairs.
  static QString HeadingToolTip(int column, bool repairs);

  void Append(std::vector<FileResult> results);
  // Empties the table for a batch whose settings ask for `tables`.
  void Clear(ReportTables tables = {});
  ReportTables Tables() const { return tables_; }
  const std::vector<FileResult>& Results() const { return results_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<FileResult> results_;
  ReportTables tables_{};
};

// The table as CSV for spreadsheet programs (the columns the batch shows,
// BatchShows): UTF-8 with a byte order mark, a heading row, fields quoted where they need it, lines ended with CRLF.
QByteArray ResultsCsv(const std::vector<FileResult>& results, ReportTables tables);

// The table as JSON Lines, one object per file with the converter's report
// keys: "file", "outcome" ("converted", "skipped", "stopped"), "stopped"
// (null or the message), "stop_reason" (null or its code), "stopped_at"
// (null or the offset), then the count of each of the report's columns a
// batch with repairs and scales shows (BatchShows) by its JSON key, the file's total,
// null for a skipped file: like the converter's JSON report, every line has
// the same keys whatever the settings.
QByteArray ResultsJsonLines(const std::vector<FileResult>& results);

// The summary line of a batch, counted as its files end.
class BatchSummary {
 public:
  // `wholeRanges`: every channel's range is 0..127 (ReportTotals).
  explicit BatchSummary(bool wholeRanges = true) : totals_(wholeRanges) {}

  // `report` is the file's report; none for a skipped file.
  void Add(const FileResult& result, const ConversionReport* report);
  // "一括変換: 変換 N 件、停止 M 件 (理由: 件数、…)、スキップ K 件、衝突 …、0〜127 に制限 …"
  // (音域に制限 where a channel has another range),
  // and when the batch was stopped with files left, how many were not begun.
  QString Text(size_t notBegun) const;

 private:
  size_t converted_ = 0;
  size_t skipped_ = 0;
  std::map<StopReason, size_t> stops_;
  ReportTotals totals_;
};

}  // namespace varnel::batch
