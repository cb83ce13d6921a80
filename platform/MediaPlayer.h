// The media player control: a row of buttons (Play, Pause, Stop, Next, Prev,
// Step, Back, Record, Eject), of which the visible ones share the control's
// width. Pressing a button reports it through Click first.
//
// The device behind it (open, play, pause, stop, seek, close on the system's
// MIDI sequencer) is not there yet: no device is ever open, so with automatic
// enabling on, every button stays disabled.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <bitset>
#include <initializer_list>

class QToolButton;

namespace varnel::platform {

enum class TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
inline constexpr int kMediaButtonCount = 9;

enum class TMPDeviceTypes { dtAutoSelect, dtSequencer };

class TButtonSet {
 public:
  TButtonSet() = default;
  TButtonSet(std::initializer_list<TMPBtnType> buttons);
  static TButtonSet All();
  bool Contains(TMPBtnType button) const { return bits_[static_cast<int>(button)]; }
  bool operator==(const TButtonSet&) const = default;

 private:
  std::bitset<kMediaButtonCount> bits_;
};

class TMediaPlayer : public QWidget {
  Q_OBJECT

 public:
  explicit TMediaPlayer(QWidget* parent = nullptr);

  void SetVisibleButtons(TButtonSet buttons);
  TButtonSet VisibleButtons() const { return visible_; }
  void SetEnabledButtons(TButtonSet buttons);
  TButtonSet EnabledButtons() const { return enabled_; }
  // Enabling the buttons by the device's state.
  void SetAutoEnable(bool on);
  bool AutoEnable() const { return autoEnable_; }

  // The control's settings that its device will use.
  TMPDeviceTypes DeviceType = TMPDeviceTypes::dtAutoSelect;
  QString FileName;
  bool AutoOpen = false;
  bool AutoRewind = true;

  QToolButton* Button(TMPBtnType button) const { return buttons_[static_cast<int>(button)]; }

 signals:
  // A button was pressed. A handler that sets doDefault to false keeps the
  // control's own action from following.
  void Click(varnel::platform::TMPBtnType button, bool& doDefault);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOutButtons();
  void UpdateEnabled();
  void Press(TMPBtnType button);

  std::array<QToolButton*, kMediaButtonCount> buttons_{};
  TButtonSet visible_ = TButtonSet::All();
  TButtonSet enabled_ = TButtonSet::All();
  bool autoEnable_ = true;
  bool deviceOpen_ = false;
};

}  // namespace varnel::platform
