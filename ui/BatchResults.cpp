/*
 * Turns the results of converted files into what the user sees and saves: table cells, CSV, JSON
 * Lines and a summary line. CountsOf sums a report into an array indexed like kReportColumns, and
 * the model, both writers and CountText rely on that shared index. The model keeps every count and
 * passes out hidden ones too; BatchShows decides which columns the saved files hold. BatchSummary
 * keeps its own tallies, fed file by file through Add, and does not read the model.
 */
#include "ui/BatchResults.h"

#include <QColor>
#include <nlohmann/json.hpp>

namespace varnel::batch {
namespace {

QString FromUtf8(const char* text) { return QString::fromUtf8(text); }

const char* OutcomeCode(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kConverted: return "converted";
    case FileOutcome::kSkipped: return "skipped";
    case FileOutcome::kStopped: return "stopped";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

// A CSV field, quoted where it holds a separator, a quote or a line break.
QString CsvField(const QString& text) {
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
      !text.contains(QLatin1Char('\r'))) {
    return text;
  }
  QString quoted = text;
  // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
  // too. The field a"b,c becomes "a""b,c".
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString CsvLine(const QStringList& fields) {
  QStringList quoted;
  for (const QString& field : fields) quoted << CsvField(field);
  return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString CountText(const FileResult& result, size_t column) {
  // A file without counts gives an empty cell, which keeps it distinct from a file whose count is
  // 0.
  return result.counts ? QString::number((*result.counts)[column]) : QString();
}

}  // namespace

FileCounts CountsOf(const ConversionReport& report) {
  // The braces zero the array, which the additions below need; a report without channels gives all
  // zeros.
  FileCounts counts{};
  for (size_t c = 0; c < kReportColumns.size(); ++c) {
    for (const ChannelReport& channel : report.channels) counts[c] += kReportColumns[c].value(channel);
  }
  return counts;
}

bool BatchShows(const ReportColumn& column, ReportTables tables) { return ShowsColumn(column, tables) && column.sums; }

QString OutcomeText(const FileResult& result) {
  switch (result.outcome) {
    case FileOutcome::kConverted: return QStringLiteral("変換済み");
    case FileOutcome::kSkipped: return QStringLiteral("スキップ");
    case FileOutcome::kStopped: break;
  }
  // Without an offset the message stands alone; with stoppedAt 120 it is followed by (120 バイト目).
  const QString message = result.stop ? FromUtf8(StopMessage(*result.stop)) : QString();
  if (!result.stoppedAt) return message;
  return QStringLiteral("%1 (%2 バイト目)").arg(message).arg(*result.stoppedAt);
}

void ResultModel::Append(std::vector<FileResult> results) {
  // An empty batch must not reach beginInsertRows, whose last row would then lie before its first.
  if (results.empty()) return;
  const int first = rowCount();
  // The range is inclusive and has to be announced before results_ changes: 3 results added to 5
  // rows are rows 5 to 7.
  beginInsertRows({}, first, first + static_cast<int>(results.size()) - 1);
  results_.insert(results_.end(), std::make_move_iterator(results.begin()), std::make_move_iterator(results.end()));
  endInsertRows();
}

void ResultModel::Clear(ReportTables tables) {
  beginResetModel();
  results_.clear();
  // Changed inside the reset, so that views read the headings' tooltips, which depend on tables_,
  // afresh along with the rows.
  tables_ = tables;
  endResetModel();
}

int ResultModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children, so a valid parent has no rows; Qt expects this of a table model.
  return parent.isValid() ? 0 : static_cast<int>(results_.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const FileResult& result = results_[static_cast<size_t>(index.row())];
  const int column = index.column();
  const bool isCount = column >= kFirstCountColumn;
  // For the file and outcome columns this wraps round to a huge value, so it may serve as an index
  // only once those two are ruled out.
  const size_t count = static_cast<size_t>(column - kFirstCountColumn);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (column == kFileColumn) return result.input;
      if (column == kOutcomeColumn) return OutcomeText(result);
      return CountText(result, count);
    case kSortRole:
      if (!isCount) return data(index, Qt::DisplayRole);
      // Numbers rather than text, so that 9 sorts before 10; as text "10" would come first.
      return result.counts ? qint64((*result.counts)[count]) : qint64(-1);
    case Qt::TextAlignmentRole:
      return isCount ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::ForegroundRole:
      // The stop messages in the red of the check window's.
      if (column == kOutcomeColumn && result.outcome == FileOutcome::kStopped) return QColor(0xC0, 0x00, 0x00);
      return {};
    default:
      return {};
  }
}

QString ResultModel::Heading(int column) {
  if (column == kFileColumn) return QStringLiteral("ファイル");
  if (column == kOutcomeColumn) return QStringLiteral("結果");
  // The column must be below kColumnCount, as nothing is checked here; column 2 is
  // kReportColumns[0].
  return FromUtf8(kReportColumns[static_cast<size_t>(column - kFirstCountColumn)].heading);
}

QString ResultModel::HeadingToolTip(int column, bool repairs) {
  if (column == kFileColumn) return QStringLiteral("入力ファイル");
  if (column == kOutcomeColumn) return QStringLiteral("変換の結果: 変換済み、スキップ、または止まった理由と位置");
  const ReportColumn& count = kReportColumns[static_cast<size_t>(column - kFirstCountColumn)];
  return FromUtf8(count.ToolTip(repairs)) + QStringLiteral(" (ファイルの全チャンネルの合計)");
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // This range check also guards the array lookups in Heading and HeadingToolTip.
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return Heading(section);
  if (role == Qt::ToolTipRole) return HeadingToolTip(section, tables_.repairs);
  return {};
}

QByteArray ResultsCsv(const std::vector<FileResult>& results, ReportTables tables) {
  QStringList headings = {ResultModel::Heading(ResultModel::kFileColumn), ResultModel::Heading(ResultModel::kOutcomeColumn)};
  for (size_t c = 0; c < kReportColumns.size(); ++c) {
    if (BatchShows(kReportColumns[c], tables)) headings << FromUtf8(kReportColumns[c].heading);
  }
  QString text = CsvLine(headings);
  // Rows follow the order of the vector, whatever sorting a view applies.
  for (const FileResult& result : results) {
    QStringList fields = {result.input, OutcomeText(result)};
    for (size_t c = 0; c < kReportColumns.size(); ++c) {
      // The same test as for the headings, so that each value stays under its own heading. The
      // index c counts hidden columns too, because counts holds them all.
      if (BatchShows(kReportColumns[c], tables)) fields << CountText(result, c);
    }
    text += CsvLine(fields);
  }
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray ResultsJsonLines(const std::vector<FileResult>& results) {
  QByteArray lines;
  for (const FileResult& result : results) {
    // The ordered kind writes keys in the order they are set here; plain nlohmann::json would sort
    // them by name.
    nlohmann::ordered_json json;
    json["file"] = result.input.toStdString();
    json["outcome"] = OutcomeCode(result.outcome);
    // Missing values are written as null instead of being left out, so the key is there on every
    // line.
    json["stopped"] = result.stop ? nlohmann::ordered_json(StopMessage(*result.stop)) : nullptr;
    json["stop_reason"] = result.stop ? nlohmann::ordered_json(StopCode(*result.stop)) : nullptr;
    json["stopped_at"] = result.stoppedAt ? nlohmann::ordered_json(*result.stoppedAt) : nullptr;
    for (size_t c = 0; c < kReportColumns.size(); ++c) {
      // Fixed tables instead of the batch's own, which keeps the set of keys independent of the
      // settings.
      if (!BatchShows(kReportColumns[c], {.repairs = true, .scales = true})) continue;
      json[kReportColumns[c].jsonKey] = result.counts ? nlohmann::ordered_json((*result.counts)[c]) : nullptr;
    }
    // An indent of -1 keeps each object on one line, as JSON Lines requires. Non-ASCII text is
    // written as it is, and invalid UTF-8 is replaced, where the default handler would throw and
    // lose the whole output.
    lines += QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    lines += '\n';
  }
  return lines;
}

void BatchSummary::Add(const FileResult& result, const ConversionReport* report) {
  switch (result.outcome) {
    case FileOutcome::kConverted: ++converted_; break;
    case FileOutcome::kSkipped: ++skipped_; break;
    // A stopped result must carry its stop reason, which is dereferenced here. A reason's first
    // use starts its count at 0.
    case FileOutcome::kStopped: ++stops_[*result.stop]; break;
  }
  // Separate from the outcome: a stopped file that has a report adds to the totals as well.
  if (report != nullptr) totals_.Add(*report);
}

QString BatchSummary::Text(size_t notBegun) const {
  // The reasons in the order of their texts, as the converter's summary lists them.
  std::map<QString, size_t> byText;
  size_t stopped = 0;
  for (const auto& [reason, count] : stops_) {
    // Added, not assigned, so that reasons sharing one text merge: counts of 2 and 1 under the
    // same message are listed once as 3.
    byText[FromUtf8(StopMessage(reason))] += count;
    stopped += count;
  }
  QStringList reasons;
  for (const auto& [text, count] : byText) reasons << QStringLiteral("%1: %2").arg(text).arg(count);
  QString line = QStringLiteral("一括変換: 変換 %1 件、停止 %2 件").arg(converted_).arg(stopped);
  if (!reasons.isEmpty()) line += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
  // The totals' part is joined on directly, so any separator before it has to come from
  // SummaryPart itself.
  line += QStringLiteral("、スキップ %1 件").arg(skipped_) + QString::fromStdString(totals_.SummaryPart());
  if (notBegun > 0) line += QStringLiteral("、中止したため未処理 %1 件").arg(notBegun);
  return line;
}

}  // namespace varnel::batch
