#include "ui/Varnel_.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLayout>
#include <QMimeData>
#include <optional>

#include "engine/Messages.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Startup.h"
#include "ui/BatchMenu.h"
#include "ui/CheckMenu.h"
#if VARNEL_LIVE_MENU
#include "ui/LiveMenu.h"
#endif
#include "ui/PresetMenu.h"
#include "ui/ScaleMenu.h"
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

QString StopBoxText(varnel::StopReason reason, bool readRunningStatus) {
  QString text = FromUtf8(varnel::StopMessage(reason));
  if (reason == varnel::StopReason::kRunningStatus && !readRunningStatus) {
    text += QLatin1Char('\n') + FromUtf8(varnel::text::kRunningStatusSettingHint);
  }
  return text;
}

// The file that a drop brings: exactly one URL, naming a local file that is
// not a folder. Several files, a web address or a folder bring none.
std::optional<QString> DroppedFile(const QMimeData* data) {
  const QList<QUrl> urls = data != nullptr ? data->urls() : QList<QUrl>();
  if (urls.size() != 1 || !urls.constFirst().isLocalFile()) return std::nullopt;
  const QString path = urls.constFirst().toLocalFile();
  if (QFileInfo(path).isDir()) return std::nullopt;
  return path;
}

bool IsDropEvent(const QEvent* event) {
  return event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  // The form's font first, so that the widgets are made in it rather than
  // measured in the default font and then again.
  setFont(FormFont(kProportionalGothic, 12));
  setupUi(this);

  // A fixed client area of 382 x 370 below the menu bar, the status bar
  // taking the bottom 19 pixels of it.
  centralwidget->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
  StatusBar1->setFixedHeight(kStatusBarHeight);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  move(361, 155);

  N2 = File1->insertSeparator(play1);
  N1 = File1->insertSeparator(Exit1);
  Contents1->setShortcut(QKeySequence::HelpContents);
  varnel::check::InstallCheckMenu(*this);
  varnel::presets::InstallPresetMenu(*this);
  varnel::batch::InstallBatchMenu(*this);
  varnel::scales::InstallScaleMenu(*this);
#if VARNEL_LIVE_MENU
  varnel::liveplay::InstallLiveMenu(*this);
#endif

  // "ALL FLES" is the form's own spelling, kept as it is.
  const QString openFilter = QStringLiteral("ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES|*.MID|ALL FLES|*.*");
  for (TOpenDialog* dialog : {&OpenDialog1, &OpenDialog2}) {
    dialog->Title = QStringLiteral("OPENファイル名選択");
    dialog->Filter = openFilter;
  }
  SaveDialog1.Title = QStringLiteral("SAVEファイル名選択");
  SaveDialog1.Filter = QStringLiteral("MIDI FILES|*.MID|ALL FILES|*.*");
  SaveDialog1.DefaultExt = QStringLiteral("MID");

  setAcceptDrops(true);
  // The log takes dropped text itself; dropped files and addresses are the
  // window's to take or refuse.
  Memo1->viewport()->installEventFilter(this);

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

// Every handler runs guarded: an exception ends it in the default exception
// display instead of crossing the event loop.
void TForm1::ConnectHandlers() {
  connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
  connect(Open1, &QAction::triggered, this, Guarded(this, &TForm1::Button1Click));
  connect(Button2, &QPushButton::clicked, this, Guarded(this, &TForm1::Button2Click));
  connect(set1, &QAction::triggered, this, Guarded(this, &TForm1::Button2Click));
  connect(Button3, &QPushButton::clicked, this, Guarded(this, &TForm1::Button3Click));
  connect(chg1, &QAction::triggered, this, Guarded(this, &TForm1::Button3Click));
  connect(Contents1, &QAction::triggered, this, Guarded(this, &TForm1::Contents1Click));
  connect(Exit1, &QAction::triggered, this, Guarded(this, &TForm1::Exit1Click));
  // play1 and off1 are meant to do nothing: the player's commands are its buttons.
  connect(Button4, &QPushButton::clicked, this, Guarded(this, &TForm1::Button4Click));
  connect(Button5, &QPushButton::clicked, this, Guarded(this, &TForm1::Button5Click));
  connect(&Timer1, &QTimer::timeout, this, Guarded(this, &TForm1::Timer1Timer));
  connect(ScrollBar1, &QScrollBar::actionTriggered, this,
          [this] { RunHandler([this] { ScrollBar1Scroll(ScrollBar1->sliderPosition()); }); });
  // A handler that fails ends the press: the control's own action does not follow.
  connect(MediaPlayer1, &TMediaPlayer::Click, this, [this](TMPBtnType button, bool& doDefault) {
    if (!RunHandler([&] { MediaPlayer1Click(button, doDefault); })) doDefault = false;
  });
}

// A cancelled dialog keeps the input chosen before, and the log and the
// caption show it all the same: empty the first time.
void TForm1::Button1Click() { ChooseInputFile(OpenDialog1.Execute() ? OpenDialog1.FileName : inputFileName_); }

void TForm1::Button2Click() { SettingsForm().exec(); }

// A field that is not a number raises ConversionError, shown by the guard.
void TForm1::Button3Click() { ConvertFile(); }

void TForm1::Contents1Click() { Application->HelpCommand(HELP_CONTENTS, 0); }

void TForm1::Exit1Click() { close(); }

// A cancelled dialog leaves the player as it was. A device error in the
// open ends the command with Playing and the bar's range as they were.
void TForm1::Button4Click() {
  if (!OpenDialog2.Execute()) return;
  Memo1->AddLine(OpenDialog2.FileName);
  Label2->setText(QStringLiteral("play") + OpenDialog2.FileName);
  Label2->adjustSize();
  MediaPlayer1->FileName = OpenDialog2.FileName;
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

void TForm1::ChooseInputFile(const QString& path) {
  inputFileName_ = path;
  OpenDialog1.FileName = path;
  Memo1->AddLine(inputFileName_);
  setWindowTitle(kCaption + QStringLiteral(" - ") + inputFileName_);
}

void TForm1::OpenStartFile(const QString& path) {
  // Absolute, as the dialog gives it, so that the caption says which file.
  ChooseInputFile(QFileInfo(path).absoluteFilePath());
  startFileMissing_ = !varnel::platform::FileExists(inputFileName_);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  GiveLogItsFont();
  if (!startFileMissing_) return;
  startFileMissing_ = false;
  // Once the window is up, so that the box stands in front of it.
  QTimer::singleShot(0, this, [] {
    RunHandler([] { ShowMessage(QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kCannotOpenInput))); });
  });
}

// The log's fixed font is one more font to open before the window can show.
// An empty log looks the same in it as in the form's font (the two fonts'
// lines are equally high), so an empty log takes it once the window is
// painted; a log with text in it (a start file's name) takes it before.
void TForm1::GiveLogItsFont() {
  if (logFontGiven_) return;
  logFontGiven_ = true;
  const auto giveFont = [this] { Memo1->setFont(FormFont(kFixedGothic, 12)); };
  if (Memo1->document()->isEmpty()) {
    AfterFirstPaint(*this, giveFont);
  } else {
    giveFont();
  }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(event->mimeData()) || varnel::batch::OpensBatchWindow(event->mimeData())) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  if (const std::optional<QString> file = DroppedFile(event->mimeData())) {
    event->acceptProposedAction();
    ChooseInputFile(*file);
  } else if (varnel::batch::OpensBatchWindow(event->mimeData())) {
    event->acceptProposedAction();
    RunHandler([&] { varnel::batch::OpenBatchWindowWith(*this, event->mimeData()); });
  }
}

// The log would take any dropped URL as text; files and addresses are the
// window's to accept or refuse, the log keeps taking plain text.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched != Memo1->viewport() || !IsDropEvent(event)) return QMainWindow::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);  // a drag enter or move is a drop event too
  if (drop->mimeData() == nullptr || !drop->mimeData()->hasUrls()) return false;
  if (event->type() == QEvent::Drop) {
    dropEvent(drop);
  } else if (DroppedFile(drop->mimeData()) || varnel::batch::OpensBatchWindow(drop->mimeData())) {
    drop->acceptProposedAction();
  } else {
    drop->ignore();
  }
  return true;
}

// A cancelled save dialog ends the command quietly.
void TForm1::ConvertFile() {
  const varnel::ConversionOutcome outcome = varnel::ConvertFile(*this);
  if (outcome.outputCreated) StatusBar1->SetSimpleText(FromUtf8(*outcome.outputPath));
  if (outcome.stop) ShowMessage(StopBoxText(*outcome.stop, SettingsForm().RunningStatusCheckBox->isChecked()));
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

varnel::SettingsFields TForm1::Settings() { return SettingsForm().Fields(); }
