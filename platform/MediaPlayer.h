// The media player control: a row of buttons (Play, Pause, Stop, Next, Prev,
// Step, Back, Record, Eject), of which the visible ones share the control's
// width, over one device: the MIDI sequencer (varnel::Sequencer), which plays
// the file named by FileName.
//
// The buttons take their icons from the style when the control is polished,
// before it is first shown: the style reads them through Qt's image format
// plugins, whose list StartupReadAhead may still be reading while the
// window is built.
//
// Pressing a button reports it through Click first; the control's own action
// for that button follows unless the handler declines it. With automatic
// enabling on, the buttons that make sense in the device's mode are enabled
// (none while no device is open); with automatic rewinding on, Play at the end
// of the file starts again from its start.
//
// Device errors, including a command while no device is open, are thrown as
// varnel::DeviceError; positions and lengths are MIDI ticks of the file. A
// button's press shows its error in the default exception display.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <bitset>
#include <initializer_list>

#include "platform/sequencer/Sequencer.h"

class QToolButton;

namespace varnel::platform {

enum class TMPBtnType { btPlay, btPause, btStop, btNext, btPrev, btStep, btBack, btRecord, btEject };
inline constexpr int kMediaButtonCount = 9;

enum class TMPDeviceTypes { dtAutoSelect, dtSequencer };

// The device's mode; a sequencer is never recording, seeking or merely open.
enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

class TButtonSet {
 public:
  TButtonSet() = default;
  TButtonSet(std::initializer_list<TMPBtnType> buttons);
  static TButtonSet All();
  bool Contains(TMPBtnType button) const { return bits_[static_cast<int>(button)]; }
  TButtonSet operator&(const TButtonSet& other) const;
  bool operator==(const TButtonSet&) const = default;

 private:
  std::bitset<kMediaButtonCount> bits_;
};

class TMediaPlayer : public QWidget {
  Q_OBJECT

 public:
  // The sequencer is made with the application's media device options (the
  // desktop's audio unless a test said otherwise).
  explicit TMediaPlayer(QWidget* parent = nullptr);

  void SetVisibleButtons(TButtonSet buttons);
  TButtonSet VisibleButtons() const { return visible_; }
  void SetEnabledButtons(TButtonSet buttons);
  TButtonSet EnabledButtons() const { return enabled_; }
  // Enabling the buttons by the device's mode.
  void SetAutoEnable(bool on);
  bool AutoEnable() const { return autoEnable_; }
  // The buttons a user can press now.
  TButtonSet UsableButtons() const;

  // The control's settings for its device. Both device types open the MIDI
  // sequencer, the only device there is.
  TMPDeviceTypes DeviceType = TMPDeviceTypes::dtAutoSelect;
  QString FileName;
  bool AutoOpen = false;  // opening is always the program's own command
  bool AutoRewind = true;

  // Closes the device if open, then opens FileName on it, stopped at its start.
  void Open();
  // Closes the device; nothing happens when none is open.
  void Close();
  void Play();
  // Pauses playing; pausing a paused device resumes playing.
  void Pause();
  // Stops and keeps the position.
  void Stop();
  // Moves to the start.
  void Rewind();
  // Moves to the end (a MIDI file is one track) or to the start.
  void Next();
  void Previous();

  bool DeviceOpen() const;
  TMPModes Mode() const;
  int Length() const;
  int Position() const;
  // Seeks; a playing device plays on from there.
  void SetPosition(int position);

  // The device itself, for tests that render its audio.
  varnel::Sequencer& Device() { return device_; }

  QToolButton* Button(TMPBtnType button) const { return buttons_[static_cast<int>(button)]; }

 signals:
  // A button was pressed. A handler that sets doDefault to false keeps the
  // control's own action from following.
  void Click(varnel::platform::TMPBtnType button, bool& doDefault);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ButtonsFollowMode;

  void TakeStyleIcons();
  void LayOutButtons();
  void UpdateEnabled();
  void Press(TMPBtnType button);
  void DoButtonAction(TMPBtnType button);
  const varnel::Sequencer& OpenDevice() const;

  std::array<QToolButton*, kMediaButtonCount> buttons_{};
  TButtonSet visible_ = TButtonSet::All();
  TButtonSet enabled_ = TButtonSet::All();
  bool autoEnable_ = true;
  varnel::Sequencer device_;
};

}  // namespace varnel::platform
