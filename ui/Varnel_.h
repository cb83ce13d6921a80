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
  varnel::platform::TOpenDialog OpenDialog1;
  varnel::platform::TSaveDialog SaveDialog1;

  // Commands.
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Open1Click();
  void set1Click();
  void chg1Click();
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

  // Asks for the input file and shows it in the log and the caption.
  void SelectInputFile();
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

 private:
  void ConnectHandlers();
  void SetUpPlayer();
  bool PlayerIsFollowed() const;

  // The input path chosen last; empty until a choice is made.
  QString inputFileName_;
};

extern TForm1* Form1;

// 1 once 演奏 has opened a file, 0 at start and after OFF: the timer and the
// scroll bar act only while it is 1.
extern int Playing;
