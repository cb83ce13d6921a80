// The batch window (一括変換): converts a list of MIDI files into one output
// folder, each under its own name, with the settings dialog's settings, as
// `varnel-convert --out-dir` does: the same outputs, byte for byte, and the
// same log for each file.
//
// One file is converted per turn of the message loop, on the window's own
// thread, so that the progress bar moves, the table fills and 中止 takes
// effect between two files: a file is converted, stopped as a single
// conversion stops, or not begun. The table shows per file the outcome and
// the report's counts; double-clicked, a row opens the check window on its
// file with the settings the batch used.
//
// The controls and their layout are the form's, ui/BatchWindow.ui; they are
// known by their object names there (StartButton, ResultTable, ...).
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "engine/ChannelSettings.h"
#include "ui/BatchResults.h"

namespace Ui {
class TBatchWindow;  // ui/BatchWindow.ui
}

namespace varnel::check {
class TCheckWindow;
}

namespace varnel::batch {

// True for a name ending in .mid or .midi, in any case.
bool IsMidiFileName(const QString& name);

// The MIDI files below `folder`, in its subfolders too, sorted by path.
// Symbolic links to folders are not followed; hidden files and folders are
// left out, as a file manager leaves them out.
QStringList MidiFilesBelow(const QString& folder);

class TBatchWindow : public QWidget {
  Q_OBJECT

 public:
  // Where the window takes the settings fields from, once at 開始.
  struct Source {
    std::function<SettingsFields()> settings;
  };

  // What to do with an output file that exists already.
  enum class WhenOutputExists { kAsk, kOverwrite, kSkip };

  explicit TBatchWindow(Source source, QWidget* parent = nullptr);
  ~TBatchWindow() override;

  // Adds files as they are and the MIDI files below folders to the list;
  // a file already listed (by any path to it) is not listed again. The
  // list may change during a batch: the batch converts the list as it was
  // at 開始.
  void AddPaths(const QStringList& paths);
  QStringList Inputs() const { return inputs_.stringList(); }
  // The output folder, as if chosen with 参照…
  void SetOutputFolder(const QString& folder);
  QString OutputFolder() const;
  bool Running() const { return run_ != nullptr; }

  // The commands. Each is connected through the program's exception guard
  // (platform::Guarded): an exception ends the command in a box.
  void AddFilesClick();
  void AddFolderClick();
  void RemoveClick();
  void RemoveAllClick();
  void OutputFolderClick();
  // Reads the settings, checks the list and the output folder, then
  // converts the files one per turn of the message loop.
  void StartClick();
  // Ends the batch before the next file.
  void StopClick();
  void SaveResultsClick();
  // Opens the check window on the row's input with the batch's settings.
  void ResultDoubleClicked(const QModelIndex& index);

  const ResultModel& Results() const { return results_; }
  // The rows as the table shows them, sorted.
  QSortFilterProxyModel& SortedResults() { return sorted_; }
  // The check window opened from the table, while it is open.
  check::TCheckWindow* CheckWindow() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Files and folders dropped anywhere on the window, the list included,
  // are added to the list.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Job;
  struct Run;

  // What the form cannot say: the models, the table's sizes from its fonts.
  void BuildControls();
  void ConnectHandlers();
  void ConvertNext();
  FileResult ConvertOne(const Job& job);
  bool MayOverwrite(const QString& output);
  void ShowProgress();
  void Finish();
  void UpdateControls();
  void ShowLogOfCurrentRow();
  WhenOutputExists ChosenWhenOutputExists() const;
  // The count columns the batch shows (BatchShows).
  void ShowCountColumns(ReportTables tables);

  std::unique_ptr<Ui::TBatchWindow> ui_;
  Source source_;
  QStringListModel inputs_;
  QSet<QString> listed_;  // the listed files' canonical paths
  ResultModel results_;
  QSortFilterProxyModel sorted_;
  std::unique_ptr<Run> run_;
  // The settings the last batch was started with, for the check window.
  std::shared_ptr<const SettingsFields> batchSettings_;
  QTimer turn_;
  QElapsedTimer elapsed_;
  QString resultsPath_;
  QPointer<check::TCheckWindow> checkWindow_;
};

}  // namespace varnel::batch
