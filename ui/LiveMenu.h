// The main window's menu ツール(&T) → ライブ(&L): live play through JACK with the settings
// dialog's settings, the same rule as the conversion's. 開始 connects the
// client "varnel" (ports midi_in and midi_out) to the JACK server, 停止 ends
// what sounds and leaves it; 入力 and 出力 list the other clients' MIDI ports
// and connect or disconnect one; モニター also plays what goes out on the
// built-in synthesizer; パニック ends every note on every channel.
//
// JACK's library is opened at the first 開始, not when the program starts.
// While live the status bar shows ライブ, the events per second and the
// xruns beside its own text, which stays as it was.
#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class TForm1;

namespace varnel {
class LiveRules;
class MonitorSynth;
namespace live {
class JackLive;
}
}  // namespace varnel

namespace varnel::liveplay {

class TLivePlay : public QObject {
  Q_OBJECT

 public:
  // How often the status bar's counts are renewed, and how often what was
  // sent is handed to the monitor.
  static constexpr int kStatusIntervalMs = 500;
  static constexpr int kMonitorIntervalMs = 5;

  explicit TLivePlay(TForm1& form);
  // Ends live play as 停止 does.
  ~TLivePlay() override;

  // The menu's commands.
  void Start();
  void Stop();
  void Panic();
  void MonitorToggled(bool on);

  bool IsLive() const { return live_ != nullptr; }
  // The synthesizer the monitor plays on while it is on and live; null
  // otherwise.
  MonitorSynth* Monitor() const { return monitor_.get(); }
  // Renews the status bar's counts and notices a lost server (the timer's tick).
  void StatusTick();
  // Plays what was sent since the last look on the monitor (the timer's tick).
  void MonitorTick();

  QMenu* Menu() const { return menu_; }

 private:
  void BuildMenu();
  void FillPorts(QMenu* menu, bool inputs);
  void TogglePort(const QString& port, bool inputs, bool connected);
  void ShowLive(bool live);
  void OfferSettings();
  std::unique_ptr<const LiveRules> RulesOfTheSettings();
  void SayKeepRegisterOnce(bool asked);
  void OpenMonitor();
  void CloseMonitor();
  void EndLive();

  TForm1& form_;
  QMenu* menu_ = nullptr;
  QAction* start_ = nullptr;
  QAction* stop_ = nullptr;
  QMenu* inputs_ = nullptr;
  QMenu* outputs_ = nullptr;
  QAction* monitorItem_ = nullptr;
  QAction* panic_ = nullptr;
  QLabel* status_ = nullptr;

  std::unique_ptr<live::JackLive> live_;
  std::unique_ptr<MonitorSynth> monitor_;
  QTimer statusTimer_;
  QTimer monitorTimer_;
  QElapsedTimer sinceLastCount_;
  uint64_t eventsAtLastCount_ = 0;
  uint64_t monitorLostBefore_ = 0;  // the monitor's lost messages when last looked at
  bool keepRegisterSaid_ = false;
  QMetaObject::Connection settingsClosed_;
  QMetaObject::Connection settingsLoaded_;
};

// Puts ライブ(&L) at the end of the form's ツール(&T), after a separator, with
// its command object (a child of the form). Nothing else of the form changes.
void InstallLiveMenu(TForm1& form);

// The form's live command.
TLivePlay& LivePlayOf(TForm1& form);

}  // namespace varnel::liveplay
