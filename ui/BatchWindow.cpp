#include "ui/BatchWindow.h"

#include <QCloseEvent>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTableView>
#include <algorithm>
#include <optional>

#include "engine/Batch.h"
#include "engine/Messages.h"
#include "engine/NoteClassifier.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "ui/CheckWindow.h"
#include "ui_BatchWindow.h"

namespace varnel::batch {

using platform::Application;
using platform::ShowMessage;

namespace {

// How often the table, the progress bar and the clock catch up during a
// batch: often enough to look live, seldom enough that laying out the view
// costs little beside the conversions.
constexpr qint64 kShowEveryMs = 100;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A listed file is known by its canonical path, so that two paths to one
// file (a link, "..") list it once; one that has none (gone since) by its
// absolute path.
QString ListingKey(const QString& path) {
  const QFileInfo file(path);
  const QString canonical = file.canonicalFilePath();
  return canonical.isEmpty() ? file.absoluteFilePath() : canonical;
}

// The overwrite question's answers, in the order of its buttons.
enum Answer { kOverwriteThis, kSkipThis, kOverwriteAll, kSkipAll, kStopBatch };
const QStringList kAnswers = {QStringLiteral("上書き"), QStringLiteral("スキップ"), QStringLiteral("すべて上書き"),
                              QStringLiteral("すべてスキップ"), QStringLiteral("中止")};

QString ElapsedText(qint64 ms) { return QStringLiteral("経過時間 %1 秒").arg(double(ms) / 1000.0, 0, 'f', 1); }

}  // namespace

bool IsMidiFileName(const QString& name) {
  return name.endsWith(QStringLiteral(".mid"), Qt::CaseInsensitive) ||
         name.endsWith(QStringLiteral(".midi"), Qt::CaseInsensitive);
}

QStringList MidiFilesBelow(const QString& folder) {
  QStringList files;
  // Without QDirIterator::FollowSymlinks a link to a folder is not entered.
  QDirIterator entries(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (entries.hasNext()) {
    const QString path = entries.next();
    if (IsMidiFileName(entries.fileName())) files << path;
  }
  files.sort();
  return files;
}

struct TBatchWindow::Job {
  QString input;
  BatchOutput output;
};

// A batch from 開始 to its end.
struct TBatchWindow::Run {
  Run(const SettingsFields& fields, WhenOutputExists whenOutputExists)
      : settings(fields), whenOutputExists(whenOutputExists),
        summary(settings.conversion.Settings().EveryRangeWhole()) {}

  const BatchSettings settings;  // made ready once for every file's conversion and report
  std::vector<Job> jobs;
  size_t next = 0;  // the next file to convert
  WhenOutputExists whenOutputExists;  // the question's すべて上書き and すべてスキップ change it
  bool stopAnswered = false;          // the question was answered with 中止
  std::vector<FileResult> unshown;    // results not yet in the table
  BatchSummary summary;
  QElapsedTimer sinceShown;
};

TBatchWindow::TBatchWindow(Source source, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::TBatchWindow>()), source_(std::move(source)) {
  setFont(platform::FormFont(platform::kProportionalGothic, 12));
  setAcceptDrops(true);
  sorted_.setSourceModel(&results_);
  sorted_.setSortRole(ResultModel::kSortRole);
  turn_.setSingleShot(true);
  turn_.setInterval(0);
  BuildControls();
  ConnectHandlers();
  UpdateControls();
}

TBatchWindow::~TBatchWindow() = default;

void TBatchWindow::BuildControls() {
  ui_->setupUi(this);
  ui_->InputList->setModel(&inputs_);
  ui_->ElapsedLabel->setText(ElapsedText(0));

  QTableView* table = ui_->ResultTable;
  table->setModel(&sorted_);
  // Fixed heights and widths: sizing them to their contents would measure
  // every row whenever rows come.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  QHeaderView* header = table->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSectionResizeMode(ResultModel::kFileColumn, QHeaderView::Stretch);
  header->resizeSection(ResultModel::kOutcomeColumn, 220);
  for (int c = ResultModel::kFirstCountColumn; c < ResultModel::kColumnCount; ++c) {
    header->resizeSection(c, header->fontMetrics().horizontalAdvance(ResultModel::Heading(c)) + 16);
  }
  ShowCountColumns({});
  // In the order converted until a heading is clicked.
  header->setSortIndicator(-1, Qt::AscendingOrder);
  table->setSortingEnabled(true);

  ui_->LogView->setFont(platform::FormFont(platform::kFixedGothic, 12));
  ui_->InputList->setFocus();
}

// Every handler runs guarded: an exception ends it in the default exception
// display instead of crossing the event loop.
void TBatchWindow::ConnectHandlers() {
  using platform::Guarded;
  connect(ui_->AddFilesButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::AddFilesClick));
  connect(ui_->AddFolderButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::AddFolderClick));
  connect(ui_->RemoveButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::RemoveClick));
  connect(ui_->RemoveAllButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::RemoveAllClick));
  connect(ui_->OutputFolderButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::OutputFolderClick));
  connect(ui_->StartButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::StartClick));
  connect(ui_->StopButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::StopClick));
  connect(ui_->SaveButton, &QPushButton::clicked, this, Guarded(this, &TBatchWindow::SaveResultsClick));
  connect(&turn_, &QTimer::timeout, this, Guarded(this, &TBatchWindow::ConvertNext));
  connect(ui_->ResultTable, &QTableView::doubleClicked, this, Guarded(this, &TBatchWindow::ResultDoubleClicked));
  connect(ui_->ResultTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { platform::RunHandler([this] { ShowLogOfCurrentRow(); }); });
  connect(&inputs_, &QAbstractItemModel::modelReset, this, [this] { platform::RunHandler([this] { UpdateControls(); }); });
}

void TBatchWindow::AddPaths(const QStringList& paths) {
  QStringList added;
  const auto add = [&](const QString& path) {
    if (!listed_.contains(ListingKey(path))) {
      listed_.insert(ListingKey(path));
      added << QFileInfo(path).absoluteFilePath();
    }
  };
  for (const QString& path : paths) {
    if (QFileInfo(path).isDir()) {
      for (const QString& file : MidiFilesBelow(path)) add(file);
    } else {
      add(path);
    }
  }
  if (!added.isEmpty()) inputs_.setStringList(inputs_.stringList() + added);
}

void TBatchWindow::SetOutputFolder(const QString& folder) { ui_->OutputFolderEdit->setText(folder); }

QString TBatchWindow::OutputFolder() const { return ui_->OutputFolderEdit->text(); }

void TBatchWindow::AddFilesClick() {
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::Kind::OpenSeveral;
  request.title = QStringLiteral("変換するファイルを追加");
  request.nameFilters = platform::NameFiltersFromFilter(QStringLiteral("MIDI FILES|*.mid;*.midi|ALL FILES|*.*"));
  if (!inputs_.stringList().isEmpty()) request.fileName = inputs_.stringList().constLast();
  if (const std::optional<QStringList> files = Application->Prompts().ChooseFiles(request)) AddPaths(*files);
}

void TBatchWindow::AddFolderClick() {
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::Kind::Folder;
  request.title = QStringLiteral("変換するフォルダーを追加");
  if (const std::optional<QString> folder = Application->Prompts().ChooseFile(request)) AddPaths({*folder});
}

void TBatchWindow::RemoveClick() {
  QList<int> rows;
  for (const QModelIndex& index : ui_->InputList->selectionModel()->selectedRows()) rows << index.row();
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  QStringList files = inputs_.stringList();
  for (const int row : rows) listed_.remove(ListingKey(files.takeAt(row)));
  inputs_.setStringList(files);
}

void TBatchWindow::RemoveAllClick() {
  listed_.clear();
  inputs_.setStringList({});
}

void TBatchWindow::OutputFolderClick() {
  platform::FileDialogRequest request;
  request.kind = platform::FileDialogRequest::Kind::Folder;
  request.title = QStringLiteral("出力フォルダーを選択");
  request.fileName = OutputFolder();
  if (const std::optional<QString> folder = Application->Prompts().ChooseFile(request)) SetOutputFolder(*folder);
}

TBatchWindow::WhenOutputExists TBatchWindow::ChosenWhenOutputExists() const {
  if (ui_->OverwriteButton->isChecked()) return WhenOutputExists::kOverwrite;
  if (ui_->SkipButton->isChecked()) return WhenOutputExists::kSkip;
  return WhenOutputExists::kAsk;
}

void TBatchWindow::ShowCountColumns(ReportTables tables) {
  for (size_t c = 0; c < kReportColumns.size(); ++c) {
    ui_->ResultTable->setColumnHidden(ResultModel::kFirstCountColumn + static_cast<int>(c),
                                      !BatchShows(kReportColumns[c], tables));
  }
}

void TBatchWindow::StartClick() {
  if (Running()) return;
  const QStringList inputs = inputs_.stringList();
  if (inputs.isEmpty()) return ShowMessage(QStringLiteral("変換するファイルを追加してください"));
  const QString folder = OutputFolder();
  if (folder.isEmpty()) return ShowMessage(QStringLiteral("出力フォルダーを選んでください"));
  if (!QFileInfo(folder).isDir()) return ShowMessage(QStringLiteral("出力フォルダーがありません: %1").arg(folder));
  // Read once, as a conversion reads them: a field that is not a number
  // raises ConversionError naming it, shown by the guard, before any file.
  const SettingsFields fields = source_.settings();
  auto run = std::make_unique<Run>(fields, ChosenWhenOutputExists());

  std::vector<std::string> paths;
  for (const QString& input : inputs) paths.push_back(input.toStdString());
  const std::vector<BatchOutput> outputs = PlanBatchOutputs(paths, folder.toStdString());
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].sameNameAs) {
      return ShowMessage(QStringLiteral("出力ファイル名が同じになる入力ファイルがあります。"
                                        "どちらかを一覧から削除してください:\n%1\n%2")
                             .arg(inputs[static_cast<qsizetype>(*outputs[i].sameNameAs)], inputs[static_cast<qsizetype>(i)]));
    }
    run->jobs.push_back({inputs[static_cast<qsizetype>(i)], outputs[i]});
  }

  KeepFreedMemoryForTheNextFile();
  batchSettings_ = std::make_shared<const SettingsFields>(fields);
  results_.Clear(TablesOf(run->settings.conversion.Settings()));
  ShowCountColumns(results_.Tables());
  ui_->LogView->clear();
  ui_->SummaryLabel->clear();
  ui_->Progress->setRange(0, static_cast<int>(run->jobs.size()));
  ui_->Progress->setValue(0);
  ui_->Progress->setFormat(QStringLiteral("%v / %m"));
  run_ = std::move(run);
  run_->sinceShown.start();
  elapsed_.start();
  ShowProgress();
  UpdateControls();
  turn_.start();
}

void TBatchWindow::StopClick() {
  if (Running()) Finish();
}

// One file per turn: the next turn comes after whatever the message loop
// has waiting (a click on 中止, a repaint, the player's timer).
void TBatchWindow::ConvertNext() {
  if (!Running()) return;
  Run& run = *run_;
  if (run.next == run.jobs.size()) return Finish();
  FileResult result;
  try {
    result = ConvertOne(run.jobs[run.next]);
  } catch (...) {
    Finish();  // not the file's conversion, which throws nothing: the batch ends here, and the guard shows why
    throw;
  }
  if (run.stopAnswered) return Finish();
  ++run.next;
  run.unshown.push_back(std::move(result));
  if (run.next == run.jobs.size()) return Finish();
  if (run.sinceShown.elapsed() >= kShowEveryMs) ShowProgress();
  turn_.start();
}

// The batch's step for one file, with what the window does its own way: the
// question about an existing output, and the counts of every file it
// converted or stopped, not of one it skipped.
FileResult TBatchWindow::ConvertOne(const Job& job) {
  Run& run = *run_;
  const BatchFileOptions options{
      .mayOverwrite = [this](const std::string& output) { return MayOverwrite(QString::fromStdString(output)); }};
  BatchFileResult step = ConvertBatchFile(job.input.toStdString(), job.output, run.settings, options);
  FileResult result{.input = job.input, .stop = step.stop, .stoppedAt = step.stoppedAt, .log = std::move(step.log)};
  if (step.skipped) {
    result.outcome = FileOutcome::kSkipped;
    run.summary.Add(result, nullptr);
    return result;
  }
  if (step.stop) result.outcome = FileOutcome::kStopped;
  result.counts = CountsOf(*step.report);
  run.summary.Add(result, &*step.report);
  return result;
}

// Asked by the conversion when the output exists.
bool TBatchWindow::MayOverwrite(const QString& output) {
  Run& run = *run_;
  switch (run.whenOutputExists) {
    case WhenOutputExists::kOverwrite: return true;
    case WhenOutputExists::kSkip: return false;
    case WhenOutputExists::kAsk: break;
  }
  const std::optional<int> answer = Application->Prompts().AskChoice(
      QString::fromUtf8(text::kOverwriteCaption),
      QStringLiteral("出力ファイルが既にあります:\n%1\n\n%2").arg(output, QString::fromUtf8(text::kOverwriteQuestion)),
      kAnswers);
  switch (answer.value_or(kStopBatch)) {
    case kOverwriteThis: return true;
    case kSkipThis: return false;
    case kOverwriteAll: run.whenOutputExists = WhenOutputExists::kOverwrite; return true;
    case kSkipAll: run.whenOutputExists = WhenOutputExists::kSkip; return false;
    default: run.stopAnswered = true; return false;  // 中止, or the box closed: nothing written
  }
}

// The table, the progress bar, the file in progress and the clock catch up.
void TBatchWindow::ShowProgress() {
  Run& run = *run_;
  results_.Append(std::move(run.unshown));
  run.unshown.clear();
  ui_->Progress->setValue(static_cast<int>(run.next));
  ui_->CurrentFileLabel->setText(run.next < run.jobs.size()
                                ? QStringLiteral("変換中: %1").arg(run.jobs[run.next].input)
                                : QString());
  ui_->ElapsedLabel->setText(ElapsedText(elapsed_.elapsed()));
  run.sinceShown.restart();
}

void TBatchWindow::Finish() {
  turn_.stop();
  ShowProgress();
  ui_->CurrentFileLabel->clear();
  ui_->SummaryLabel->setText(run_->summary.Text(run_->jobs.size() - run_->next));
  run_.reset();
  UpdateControls();
}

void TBatchWindow::UpdateControls() {
  const bool running = Running();
  ui_->InputBox->setTitle(QStringLiteral("入力ファイル (%1 件)").arg(inputs_.rowCount()));
  for (QWidget* control : std::initializer_list<QWidget*>{ui_->OutputFolderButton, ui_->AskButton, ui_->OverwriteButton,
                                                          ui_->SkipButton, ui_->StartButton, ui_->SaveButton}) {
    control->setEnabled(!running);
  }
  ui_->StopButton->setEnabled(running);
}

void TBatchWindow::ShowLogOfCurrentRow() {
  const QModelIndex current = sorted_.mapToSource(ui_->ResultTable->currentIndex());
  if (!current.isValid()) return ui_->LogView->clear();
  ui_->LogView->setPlainText(FromUtf8(results_.Results()[static_cast<size_t>(current.row())].log));
}

void TBatchWindow::ResultDoubleClicked(const QModelIndex& index) {
  const QModelIndex row = sorted_.mapToSource(index);
  if (!row.isValid() || batchSettings_ == nullptr) return;
  const std::string input = results_.Results()[static_cast<size_t>(row.row())].input.toStdString();
  // The window's own copy of the batch's settings: its button that reads
  // running status switches it on there, not in the batch's.
  auto settings = std::make_shared<SettingsFields>(*batchSettings_);
  if (checkWindow_) delete checkWindow_;
  auto* window = new check::TCheckWindow(
      check::TCheckWindow::Source{
          .inputFile = [input] { return input; },
          .settings = [settings] { return *settings; },
          .readRunningStatus = [settings] { settings->readRunningStatus = true; },
      },
      this);
  window->setAttribute(Qt::WA_DeleteOnClose);
  checkWindow_ = window;
  window->Reload();
  window->show();
  window->raise();
  window->activateWindow();
}

check::TCheckWindow* TBatchWindow::CheckWindow() const { return checkWindow_; }

void TBatchWindow::SaveResultsClick() {
  if (results_.Results().empty()) return ShowMessage(QStringLiteral("保存する結果がありません"));
  platform::TSaveDialog dialog;
  dialog.Title = QStringLiteral("結果を保存");
  dialog.Filter = QStringLiteral("CSV (UTF-8)|*.csv|JSON Lines|*.jsonl");
  dialog.DefaultExt = QStringLiteral("csv");
  dialog.FileName = resultsPath_.isEmpty() && !OutputFolder().isEmpty()
                        ? QDir(OutputFolder()).filePath(QStringLiteral("一括変換の結果.csv"))
                        : resultsPath_;
  const std::optional<QString> path = platform::ChooseWhereToSave(dialog);
  if (!path) return;
  resultsPath_ = *path;
  const bool jsonLines = QFileInfo(resultsPath_).suffix().compare(QStringLiteral("jsonl"), Qt::CaseInsensitive) == 0;
  const QByteArray contents = jsonLines ? ResultsJsonLines(results_.Results())
                                        : ResultsCsv(results_.Results(), results_.Tables());
  // Whole or not at all: a file that was there stays as it was on failure.
  QSaveFile file(resultsPath_);
  if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
    ShowMessage(QStringLiteral("結果を保存できません: %1\n%2").arg(resultsPath_, file.errorString()));
  }
}

void TBatchWindow::closeEvent(QCloseEvent* event) {
  StopClick();
  QWidget::closeEvent(event);
}

void TBatchWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() != nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TBatchWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  platform::RunHandler([&] { AddPaths(paths); });
}

}  // namespace varnel::batch
