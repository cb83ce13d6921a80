// The check window (変換の確認): what the current settings do to the input
// file, before anything is saved. Above, where the file stops, if it does;
// the channel table with the report's counts; the note map and the piano
// roll of the channel chosen in the table; and A/B listening, the original
// against the converted song, on a player of the window's own.
//
// The window reads the settings and the file when it is opened, on 更新 and
// when the settings dialog closes. The converted song for listening is
// written, when first played, into a private temporary folder, removed when
// the window closes.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"
#include "platform/sequencer/ABPlayer.h"
#include "ui/SongCheck.h"

class QTemporaryDir;

namespace Ui {
class CheckWindow;
}

namespace varnel::check {

class NoteMapView;
class PianoRollView;

class TCheckWindow : public QWidget {
  Q_OBJECT

 public:
  // Where the window takes the input file and the settings fields from,
  // each time it reads them.
  struct Source {
    std::function<std::string()> inputFile;
    std::function<SettingsFields()> settings;
    // Switches the settings' "ランニングステータスを読む" on.
    std::function<void()> readRunningStatus;
    // Where the converted song for listening is written, for the input
    // file given; none for a file of the input's name in a private
    // temporary folder, removed with the window.
    std::function<std::string(const std::string& input)> copyPath = {};
  };

  explicit TCheckWindow(Source source, QWidget* parent = nullptr);
  ~TCheckWindow() override;

  // Reads the settings and the file again. A settings field that is not a
  // number raises ConversionError naming it, and the window stays as it was.
  // Playing goes on at the same tick with what was read.
  void Reload();

  // The commands. Each is connected through the program's exception guard
  // (platform::Guarded): an exception ends the command in a box.
  void UpdateClick();
  void PlayClick();
  void StopClick();
  void OriginalClick();
  void ConvertedClick();
  // Ctrl+T: the other version.
  void ToggleVersion();
  // Beside a stop at running status while it is not read: switches the
  // settings' option on and reads the file again.
  void ReadRunningStatusClick();
  void PositionTimerTimer();

  // The channel chosen in the table, 0..15; -1 when the file has no notes.
  int ChosenChannel() const;
  const SongCheck& Check() const { return check_; }
  ABPlayer& Player() { return player_; }
  // The converted song for listening, while it exists; empty before.
  QString ConvertedCopyPath() const { return copyPath_; }
  // The views of the chosen channel. The other controls are the form's
  // (CheckWindow.ui), found by their object names.
  NoteMapView* NoteMap() const;
  PianoRollView* PianoRoll() const;

  QTimer PositionTimer;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // What the form cannot say: the columns' sizes, the views' first sizes.
  void ArrangeControls();
  void ConnectHandlers();
  void ShowCheck();
  void SetColumns(ReportTables tables);
  void FillTable();
  void ChannelSelectionChanged();
  void ShowChannel(int channel);
  void ChooseVersion(SongVersion version);
  // Writes the converted song and opens both versions. A copy that cannot
  // be written whole, or a file the player cannot take, turns listening
  // off, saying why; a missing soundfont or sound output is raised as the
  // main window's player raises it.
  void OpenPlayer();
  // Where the converted song goes; empty, with listening turned off, where
  // the temporary folder cannot be made.
  QString NewCopyPath();
  // Closes the player and removes the converted song.
  void ReleasePlayer();
  void TurnListeningOff(const QString& why);
  void UpdateListeningControls();

  std::unique_ptr<Ui::CheckWindow> ui_;
  Source source_;
  std::string inputPath_;
  SettingsFields fields_;
  TChannelSettings settings_;
  // The report's columns the table shows, in order.
  std::vector<const ReportColumn*> columns_;
  bool readRunningStatus_ = false;
  SongCheck check_;
  ABPlayer player_;
  std::unique_ptr<QTemporaryDir> copyFolder_;
  QString copyPath_;
  bool listeningOff_ = false;
};

}  // namespace varnel::check
