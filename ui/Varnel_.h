// The main window: choosing the input file, the settings dialog, the
// conversion with its log and status bar, the help, and the player's
// controls. It is the conversion's host: the log, the boxes, the save
// dialog and the status bar of a conversion are this window's.
#pragma once

#include <QMainWindow>
#include <QTimer>

#include "engine/ConvertFile.h"
#include "platform/Dialogs.h"
#include "platform/MediaPlayer.h"
#include "ui_Varnel_.h"

class TForm1 : public QMainWindow, public Ui_TForm1, public varnel::ConvertHost {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  QAction* N2 = nullptr;  // separator before the player's items
  QAction* N1 = nullptr;  // separator before 終了
  QTimer Timer1;
  // ファイル選択's dialog and 演奏's: each remembers its own file, so that a
  // cancel in one never picks up the file chosen in the other.
  varnel::platform::TOpenDialog OpenDialog1;
  varnel::platform::TOpenDialog OpenDialog2;
  varnel::platform::TSaveDialog SaveDialog1;

  // Commands; a menu item with a button of its own runs the button's
  // handler (開く Button1Click, 設定 Button2Click, 変換 Button3Click).
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Contents1Click();
  void Exit1Click();

  // The player: 演奏 opens a file, OFF closes the device, the control's
  // Stop also winds back, the timer moves the scroll bar with the playing
  // position and winds back at the end, and the scroll bar seeks.
  void Button4Click();
  void Button5Click();
  void MediaPlayer1Click(varnel::platform::TMPBtnType button, bool& doDefault);
  void Timer1Timer();
  void ScrollBar1Scroll(int position);

  // Makes `path` the conversion's input as ファイル選択 does: the log and the
  // caption show it, and ファイル選択 offers it next time.
  void ChooseInputFile(const QString& path);
  // A file named on the command line, chosen as the input. One that is not
  // there is reported in a box once the window is shown.
  void OpenStartFile(const QString& path);
  // The conversion command with this window as its host: the status bar
  // names the output file once it is written to, and a box says why the
  // conversion stopped.
  void ConvertFile();

  // varnel::ConvertHost
  void LogClear() override;
  void LogAppend(const std::string& line) override;
  std::optional<std::string> ChooseOutputFile() override;
  bool Confirm(const std::string& text, const std::string& caption) override;
  std::string InputFileName() override;
  varnel::SettingsFields Settings() override;

 protected:
  // One local file dropped anywhere on the window, the log included, is
  // chosen as the input; more than one MIDI file, or a folder, opens the
  // batch window with them; anything else dropped is refused.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ConnectHandlers();
  void SetUpPlayer();
  void GiveLogItsFont();
  bool PlayerIsFollowed() const;

  // The input path chosen last; empty until a choice is made.
  QString inputFileName_;
  // Set by OpenStartFile for a file that is not there, until it is said.
  bool startFileMissing_ = false;
  // Set once the log has its font or waits for the first paint to take it.
  bool logFontGiven_ = false;
};

extern TForm1* Form1;

// 1 once 演奏 has opened a file, 0 at start and after OFF: the timer and the
// scroll bar act only while it is 1.
extern int Playing;
