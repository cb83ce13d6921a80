#include "ui/LiveMenu.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/LiveMap.h"
#include "engine/MidiGrammar.h"
#include "engine/NumberText.h"
#include "live/JackLibrary.h"
#include "live/JackLive.h"
#include "live/LiveMessages.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/sequencer/MonitorSynth.h"
#include "ui/BatchMenu.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace varnel::liveplay {
namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A port's name as a menu item's text: an '&' in it is shown, not a mnemonic.
QString ItemText(const std::string& port) { return platform::MenuText(FromUtf8(port)); }

QString StatusText(long eventsPerSecond, uint64_t xruns) {
  return QStringLiteral("ライブ  %1 件/秒  xrun %2").arg(eventsPerSecond).arg(xruns);
}

}  // namespace

TLivePlay::TLivePlay(TForm1& form) : QObject(&form), form_(form) {
  setObjectName(QStringLiteral("livePlay1"));
  BuildMenu();
  // Beside the status bar's own text, which stays as it is (a conversion
  // writes its output's name there, also while live).
  status_ = new QLabel(form.StatusBar1);
  status_->setObjectName(QStringLiteral("liveStatus1"));
  form.StatusBar1->addPermanentWidget(status_);
  status_->hide();
  statusTimer_.setInterval(kStatusIntervalMs);
  monitorTimer_.setInterval(kMonitorIntervalMs);
  connect(&statusTimer_, &QTimer::timeout, this, platform::Guarded(this, &TLivePlay::StatusTick));
  connect(&monitorTimer_, &QTimer::timeout, this, platform::Guarded(this, &TLivePlay::MonitorTick));
  ShowLive(false);
}

TLivePlay::~TLivePlay() {
  // The program quits, or the window goes, while live: what sounds ends.
  // No widget is touched here: the form's may be gone already.
  if (live_) live_->SetMonitoring(false);
  live_.reset();
  monitor_.reset();
}

void TLivePlay::BuildMenu() {
  menu_ = new QMenu(QStringLiteral("ライブ(&L)"), &batch::ToolsMenuOf(form_));
  menu_->setObjectName(QStringLiteral("Live1"));
  start_ = menu_->addAction(QStringLiteral("開始(&S)"));
  start_->setObjectName(QStringLiteral("liveStart1"));
  stop_ = menu_->addAction(QStringLiteral("停止(&T)"));
  stop_->setObjectName(QStringLiteral("liveStop1"));
  menu_->addSeparator();
  inputs_ = menu_->addMenu(QStringLiteral("入力(&I)"));
  inputs_->setObjectName(QStringLiteral("liveInputs1"));
  outputs_ = menu_->addMenu(QStringLiteral("出力(&O)"));
  outputs_->setObjectName(QStringLiteral("liveOutputs1"));
  menu_->addSeparator();
  monitorItem_ = menu_->addAction(QStringLiteral("モニター(&M)"));
  monitorItem_->setObjectName(QStringLiteral("liveMonitor1"));
  monitorItem_->setCheckable(true);
  panic_ = menu_->addAction(QStringLiteral("パニック(&P)"));
  panic_->setObjectName(QStringLiteral("livePanic1"));

  connect(start_, &QAction::triggered, this, platform::Guarded(this, &TLivePlay::Start));
  connect(stop_, &QAction::triggered, this, platform::Guarded(this, &TLivePlay::Stop));
  connect(panic_, &QAction::triggered, this, platform::Guarded(this, &TLivePlay::Panic));
  connect(monitorItem_, &QAction::toggled, this, platform::Guarded(this, &TLivePlay::MonitorToggled));
  // The ports as they are when the submenu opens.
  connect(inputs_, &QMenu::aboutToShow, this, [this] { platform::RunHandler([this] { FillPorts(inputs_, true); }); });
  connect(outputs_, &QMenu::aboutToShow, this, [this] { platform::RunHandler([this] { FillPorts(outputs_, false); }); });
}

void TLivePlay::ShowLive(bool live) {
  start_->setEnabled(!live);
  stop_->setEnabled(live);
  inputs_->setEnabled(live);
  outputs_->setEnabled(live);
  panic_->setEnabled(live);
  status_->setVisible(live);
}

void TLivePlay::Start() {
  if (live_) return;
  std::string problem;
  const live::JackLibrary* jack = live::LoadJackLibrary(live::kJackLibrary, problem);
  if (jack == nullptr) {
    platform::ShowMessage(FromUtf8(std::string(text::kJackLibraryUnusable) + ": " + live::kJackLibrary + "\n(" +
                                   problem + ")"));
    return;
  }
  std::unique_ptr<const LiveRules> rules = RulesOfTheSettings();
  const bool keepRegisterAsked = rules->KeepRegisterAsked();
  live::OpenProblem openProblem{};
  // JACK's default server: the one the environment's JACK_DEFAULT_SERVER
  // names, else "default" (jackd's, or PipeWire's under pw-jack).
  live_ = live::JackLive::Open({}, std::move(rules), openProblem, *jack);
  if (!live_) {
    platform::ShowMessage(openProblem == live::OpenProblem::kNoServer
                              ? FromUtf8(std::string(text::kJackNoServer) + "\n" + text::JackNoServerHint("varnel"))
                              : QString::fromUtf8(text::kJackPortsRefused));
    return;
  }
  // The settings dialog's settings reach live play as soon as the dialog
  // closes or loads a preset or a scale's settings.
  TForm2* settings = &SettingsForm();
  settingsClosed_ = connect(settings, &QDialog::finished, this, [this] { platform::RunHandler([this] { OfferSettings(); }); });
  settingsLoaded_ = connect(settings, &TForm2::FieldsLoaded, this, platform::Guarded(this, &TLivePlay::OfferSettings));
  eventsAtLastCount_ = 0;
  sinceLastCount_.start();
  status_->setText(StatusText(0, 0));
  ShowLive(true);
  statusTimer_.start();
  if (monitorItem_->isChecked()) OpenMonitor();
  SayKeepRegisterOnce(keepRegisterAsked);
}

void TLivePlay::Stop() {
  if (!live_) return;
  // The last cycle's note-offs reach the monitor too before it closes.
  live_->Stop(std::chrono::seconds(1));
  if (monitor_) MonitorTick();
  EndLive();
}

// Back to not live; what the client still held is let go.
void TLivePlay::EndLive() {
  statusTimer_.stop();
  CloseMonitor();
  live_.reset();
  disconnect(settingsClosed_);
  disconnect(settingsLoaded_);
  ShowLive(false);
}

void TLivePlay::Panic() {
  if (live_) live_->Panic();
}

void TLivePlay::MonitorToggled(bool on) {
  if (!live_) return;  // taken up at the next 開始
  if (on) {
    OpenMonitor();
  } else {
    CloseMonitor();
  }
}

void TLivePlay::OpenMonitor() {
  if (monitor_) return;
  try {
    monitor_ = std::make_unique<MonitorSynth>(platform::Application->MediaDeviceOptions());
  } catch (const DeviceError& error) {
    monitorItem_->setChecked(false);
    platform::ShowMessage(QString::fromUtf8(error.what()));
    return;
  }
  monitorLostBefore_ = live_->MonitorLost();
  live_->SetMonitoring(true);
  monitorTimer_.start();
}

void TLivePlay::CloseMonitor() {
  monitorTimer_.stop();
  if (live_) live_->SetMonitoring(false);
  monitor_.reset();
}

void TLivePlay::MonitorTick() {
  if (!live_ || !monitor_) return;
  std::array<LiveMessage, 256> taken;
  while (const size_t count = live_->TakeMonitored(taken)) {
    for (size_t i = 0; i < count; ++i) monitor_->Play(taken[i].Bytes());
  }
  // The window was kept from looking for so long that the ring ran over
  // (a long conversion, say): a note-off may have been lost, so the
  // monitor ends every note rather than leave one sounding.
  if (const uint64_t lost = live_->MonitorLost(); lost != monitorLostBefore_) {
    monitorLostBefore_ = lost;
    for (uint8_t channel = 0; channel < kChannelCount; ++channel) {
      const std::array<uint8_t, 3> allNotesOff = {smf::ControllerStatus(channel), smf::kAllNotesOff, 0};
      monitor_->Play(allNotesOff);
    }
  }
}

void TLivePlay::StatusTick() {
  if (!live_) return;
  if (live_->ServerLost()) {
    EndLive();
    platform::ShowMessage(QString::fromUtf8(text::kJackServerLost) + QStringLiteral("。ライブを終了しました"));
    return;
  }
  live_->Collect();
  const live::LiveCounters counters = live_->Counters();
  const qint64 elapsedMs = std::max<qint64>(sinceLastCount_.restart(), 1);
  const uint64_t events = counters.eventsIn - eventsAtLastCount_;
  eventsAtLastCount_ = counters.eventsIn;
  status_->setText(StatusText(std::lround(static_cast<double>(events) * 1000.0 / static_cast<double>(elapsedMs)),
                              counters.xruns));
}

std::unique_ptr<const LiveRules> TLivePlay::RulesOfTheSettings() {
  // A field that is not a number raises ConversionError, as in a conversion.
  return std::make_unique<const LiveRules>(ReadSettings(form_.Settings()));
}

void TLivePlay::OfferSettings() {
  if (!live_) return;
  std::unique_ptr<const LiveRules> rules;
  try {
    rules = RulesOfTheSettings();
  } catch (const ConversionError& error) {
    platform::ShowMessage(QString::fromUtf8(error.what()) + QStringLiteral("\nライブは前の設定のまま続けます"));
    return;
  }
  const bool keepRegisterAsked = rules->KeepRegisterAsked();
  live_->Offer(std::move(rules));
  SayKeepRegisterOnce(keepRegisterAsked);
}

// Once for as long as the program runs, as varnel-live says it.
void TLivePlay::SayKeepRegisterOnce(bool asked) {
  if (keepRegisterSaid_ || !asked) return;
  keepRegisterSaid_ = true;
  platform::ShowMessage(QString::fromUtf8(text::kKeepRegisterNotLive));
}

void TLivePlay::FillPorts(QMenu* menu, bool inputs) {
  menu->clear();
  if (!live_) return;
  const std::vector<live::PortChoice> choices = inputs ? live_->InputChoices() : live_->OutputChoices();
  if (choices.empty()) {
    menu->addAction(QStringLiteral("（MIDI ポートがありません）"))->setEnabled(false);
    return;
  }
  for (const live::PortChoice& choice : choices) {
    QAction* item = menu->addAction(ItemText(choice.name));
    item->setCheckable(true);
    item->setChecked(choice.connected);
    const QString port = FromUtf8(choice.name);
    const bool connected = choice.connected;
    connect(item, &QAction::triggered, this,
            [this, port, inputs, connected] { platform::RunHandler([&] { TogglePort(port, inputs, connected); }); });
  }
}

// A ticked port is disconnected, another connected.
void TLivePlay::TogglePort(const QString& port, bool inputs, bool connected) {
  if (!live_) return;
  const std::string name = port.toStdString();
  const bool done = connected ? (inputs ? live_->DisconnectInput(name) : live_->DisconnectOutput(name))
                              : (inputs ? live_->ConnectInput(name) : live_->ConnectOutput(name));
  if (done) return;
  const QString own = FromUtf8(inputs ? live_->InputPortName() : live_->OutputPortName());
  platform::ShowMessage((connected ? QStringLiteral("%1 と %2 の接続を切れませんでした")
                                   : QStringLiteral("%1 と %2 をつなげませんでした"))
                            .arg(inputs ? port : own, inputs ? own : port));
}

void InstallLiveMenu(TForm1& form) {
  auto* command = new TLivePlay(form);
  // The menu bar of the fixed-width main window has no room for another
  // title beside ヘルプ(&H).
  QMenu& tools = batch::ToolsMenuOf(form);
  tools.addSeparator();
  tools.addMenu(command->Menu());
}

TLivePlay& LivePlayOf(TForm1& form) {
  return *form.findChild<TLivePlay*>(QStringLiteral("livePlay1"), Qt::FindDirectChildrenOnly);
}

}  // namespace varnel::liveplay
