#include "ui/Varnel_.h"

#include <QLayout>

#include "platform/Application.h"
#include "platform/Forms.h"
#include "ui/CheckMenu.h"
#include "ui/Varnel_set.h"

using namespace varnel::platform;

TForm1* Form1 = nullptr;
int Playing = 0;

namespace {

const QString kCaption = QStringLiteral("Varnel Ver0.1");
constexpr int kClientWidth = 382;
constexpr int kClientHeight = 370;
constexpr int kStatusBarHeight = 19;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Under "ランニングステータス未対応", when the settings dialog did not have it
// read: most real files need the check box, and the box says where it is.
const QString kRunningStatusHint = QStringLiteral("設定の「ランニングステータスを読む」をオンにすると変換できます");

QString StopBoxText(varnel::StopReason reason, bool readRunningStatus) {
  QString text = FromUtf8(varnel::StopMessage(reason));
  if (reason == varnel::StopReason::kRunningStatus && !readRunningStatus) {
    text += QLatin1Char('\n') + kRunningStatusHint;
  }
  return text;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  setFont(FormFont(kProportionalGothic, 12));
  Memo1->setFont(FormFont(kFixedGothic, 12));

  // A fixed client area of 382 x 370 below the menu bar, the status bar
  // taking the bottom 19 pixels of it.
  centralwidget->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
  StatusBar1->setFixedHeight(kStatusBarHeight);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  move(361, 155);

  N2 = File1->insertSeparator(play1);
  N1 = File1->insertSeparator(Exit1);
  varnel::check::InstallCheckMenu(*this);

  OpenDialog1.Title = QStringLiteral("OPENファイル名選択");
  OpenDialog1.Filter = QStringLiteral("ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES|*.MID|ALL FLES|*.*");
  SaveDialog1.Title = QStringLiteral("SAVEファイル名選択");
  SaveDialog1.Filter = QStringLiteral("MIDI FILES|*.MID|ALL FILES|*.*");
  SaveDialog1.DefaultExt = QStringLiteral("MID");

  SetUpPlayer();
  SetTabChain({Memo1, Button1, Button2, Button3, Button4, MediaPlayer1, Button5, ScrollBar1});
  ConnectHandlers();
  Timer1.start();
}

void TForm1::SetUpPlayer() {
  MediaPlayer1->DeviceType = TMPDeviceTypes::dtSequencer;
  MediaPlayer1->AutoOpen = false;
  MediaPlayer1->SetVisibleButtons({TMPBtnType::btPlay, TMPBtnType::btPause, TMPBtnType::btStop});
  MediaPlayer1->SetEnabledButtons({TMPBtnType::btPlay, TMPBtnType::btPause, TMPBtnType::btStop, TMPBtnType::btNext,
                                   TMPBtnType::btPrev, TMPBtnType::btStep, TMPBtnType::btBack});
  // A label sizes itself to its text, as the file name it will show varies.
  Label2->adjustSize();
  Timer1.setInterval(200);
}

void TForm1::ConnectHandlers() {
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(MediaPlayer1, &TMediaPlayer::Click, this, &TForm1::MediaPlayer1Click);
  connect(ScrollBar1, &QScrollBar::actionTriggered, this,
          [this] { ScrollBar1Scroll(ScrollBar1->sliderPosition()); });
  connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
  connect(set1, &QAction::triggered, this, &TForm1::set1Click);
  connect(chg1, &QAction::triggered, this, &TForm1::chg1Click);
  connect(Contents1, &QAction::triggered, this, &TForm1::Contents1Click);
  connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
  // play1 and off1 have no action.
}

void TForm1::Button1Click() { SelectInputFile(); }
void TForm1::Open1Click() { SelectInputFile(); }
void TForm1::Button2Click() { Form2->exec(); }
void TForm1::set1Click() { Form2->exec(); }
void TForm1::Button3Click() { ConvertFile(); }
void TForm1::chg1Click() { ConvertFile(); }
void TForm1::Contents1Click() { Application->HelpCommand(HELP_CONTENTS, 0); }
void TForm1::Exit1Click() { close(); }

// The dialog's outcome is not consulted, as for the input file. A device
// error in the open ends the command with Playing and the bar's range as
// they were.
void TForm1::Button4Click() {
  OpenDialog1.Execute();
  Memo1->AddLine(OpenDialog1.FileName);
  Label2->setText(QStringLiteral("play") + OpenDialog1.FileName);
  Label2->adjustSize();
  MediaPlayer1->FileName = OpenDialog1.FileName;
  MediaPlayer1->Open();
  ScrollBar1->setMaximum(MediaPlayer1->Length());
  Playing = 1;
}

void TForm1::Button5Click() {
  MediaPlayer1->Close();
  Playing = 0;
}

// Runs before the control's own action for the button.
void TForm1::MediaPlayer1Click(TMPBtnType button, bool&) {
  if (button == TMPBtnType::btStop) {
    MediaPlayer1->Stop();
    MediaPlayer1->Rewind();
  }
}

void TForm1::Timer1Timer() {
  if (!PlayerIsFollowed()) return;
  ScrollBar1->setValue(MediaPlayer1->Position());
  if (ScrollBar1->value() == ScrollBar1->maximum()) {
    MediaPlayer1->Stop();
    MediaPlayer1->Rewind();
  }
}

void TForm1::ScrollBar1Scroll(int position) {
  if (PlayerIsFollowed()) MediaPlayer1->SetPosition(position);
}

// After a later 演奏 failed to open its file, Playing is still 1 but no
// device is open: then there is nothing to follow, and asking the device
// would put up an error box at every tick.
bool TForm1::PlayerIsFollowed() const { return Playing == 1 && MediaPlayer1->DeviceOpen(); }

// The dialog's outcome is not consulted: a cancelled dialog gives the name
// it held before, empty the first time.
void TForm1::SelectInputFile() {
  OpenDialog1.Execute();
  inputFileName_ = OpenDialog1.FileName;
  Memo1->AddLine(inputFileName_);
  setWindowTitle(kCaption + QStringLiteral(" - ") + inputFileName_);
}

// A cancelled save dialog ends the command quietly.
void TForm1::ConvertFile() {
  const varnel::ConversionOutcome outcome = varnel::ConvertFile(*this);
  if (outcome.outputCreated) StatusBar1->SetSimpleText(FromUtf8(*outcome.outputPath));
  if (outcome.stop) ShowMessage(StopBoxText(*outcome.stop, Form2->CheckBox33->isChecked()));
}

void TForm1::LogClear() { Memo1->clear(); }
void TForm1::LogAppend(const std::string& line) { Memo1->AddLine(FromUtf8(line)); }
// The dialog offers the name it was left with, the last one chosen.
std::optional<std::string> TForm1::ChooseOutputFile() {
  if (!SaveDialog1.Execute()) return std::nullopt;
  return SaveDialog1.FileName.toStdString();
}
bool TForm1::Confirm(const std::string& text, const std::string& caption) {
  return Application->MessageBox(FromUtf8(text), FromUtf8(caption));
}
std::string TForm1::InputFileName() { return inputFileName_.toStdString(); }

varnel::SettingsFields TForm1::Settings() {
  varnel::SettingsFields fields;
  const auto edits = Form2->SettingsEdits();
  for (size_t i = 0; i < edits.size(); ++i) fields.texts[i] = edits[i]->text().toStdString();
  const auto checks = Form2->SettingsChecks();
  for (size_t i = 0; i < checks.size(); ++i) fields.checks[i] = checks[i]->isChecked();
  fields.readRunningStatus = Form2->CheckBox33->isChecked();
  return fields;
}
