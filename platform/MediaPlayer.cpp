#include "platform/MediaPlayer.h"

#include <QEvent>
#include <QFile>
#include <QStyle>
#include <QToolButton>
#include <vector>

#include "platform/Application.h"
#include "platform/sequencer/SequencerMessages.h"

namespace varnel::platform {
namespace {

struct ButtonLook {
  QStyle::StandardPixmap icon;  // SP_CustomBase: none, the text is shown
  const char* text;
  const char* toolTip;
};

// In the order of TMPBtnType.
constexpr std::array<ButtonLook, kMediaButtonCount> kLooks = {{
    {QStyle::SP_MediaPlay, "", "再生"},
    {QStyle::SP_MediaPause, "", "一時停止"},
    {QStyle::SP_MediaStop, "", "停止"},
    {QStyle::SP_MediaSkipForward, "", "次へ"},
    {QStyle::SP_MediaSkipBackward, "", "前へ"},
    {QStyle::SP_MediaSeekForward, "", "コマ送り"},
    {QStyle::SP_MediaSeekBackward, "", "コマ戻し"},
    {QStyle::SP_CustomBase, "●", "録音"},
    {QStyle::SP_CustomBase, "⏏", "取り出し"},
}};

// The buttons that make sense in each mode of a sequencer, which cannot step,
// record or eject.
TButtonSet ButtonsForMode(TMPModes mode) {
  using enum TMPBtnType;
  switch (mode) {
    case TMPModes::mpStopped:
      return {btPlay, btNext, btPrev};
    case TMPModes::mpPlaying:
      return {btPause, btStop, btNext, btPrev};
    case TMPModes::mpPaused:
      return {btPlay, btPause, btStop, btNext, btPrev};
    default:
      return {};
  }
}

TMPModes ModeOf(SequencerState state) {
  switch (state) {
    case SequencerState::Stopped:
      return TMPModes::mpStopped;
    case SequencerState::Playing:
      return TMPModes::mpPlaying;
    case SequencerState::Paused:
      return TMPModes::mpPaused;
    case SequencerState::Closed:
      break;
  }
  return TMPModes::mpNotReady;
}

SequencerOptions DeviceOptions() {
  return Application != nullptr ? Application->MediaDeviceOptions() : SequencerOptions{};
}

}  // namespace

// Every command can change the device's mode, also when it fails (a failed
// open leaves the device closed): the buttons follow on the way out.
class TMediaPlayer::ButtonsFollowMode {
 public:
  explicit ButtonsFollowMode(TMediaPlayer& player) : player_(player) {}
  ~ButtonsFollowMode() { player_.UpdateEnabled(); }
  ButtonsFollowMode(const ButtonsFollowMode&) = delete;
  ButtonsFollowMode& operator=(const ButtonsFollowMode&) = delete;

 private:
  TMediaPlayer& player_;
};

TButtonSet::TButtonSet(std::initializer_list<TMPBtnType> buttons) {
  for (TMPBtnType button : buttons) bits_.set(static_cast<int>(button));
}

TButtonSet TButtonSet::All() {
  TButtonSet all;
  all.bits_.set();
  return all;
}

TButtonSet TButtonSet::operator&(const TButtonSet& other) const {
  TButtonSet both;
  both.bits_ = bits_ & other.bits_;
  return both;
}

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent), device_(DeviceOptions()) {
  setFocusPolicy(Qt::NoFocus);  // the buttons take focus, in their order
  for (int i = 0; i < kMediaButtonCount; ++i) {
    auto* button = new QToolButton(this);
    const ButtonLook& look = kLooks[i];
    if (look.icon == QStyle::SP_CustomBase) button->setText(QString::fromUtf8(look.text));
    button->setToolTip(QString::fromUtf8(look.toolTip));
    button->setFocusPolicy(Qt::TabFocus);
    const auto type = static_cast<TMPBtnType>(i);
    connect(button, &QToolButton::clicked, this, [this, type] { RunHandler([this, type] { Press(type); }); });
    buttons_[i] = button;
  }
  LayOutButtons();
  UpdateEnabled();
}

void TMediaPlayer::SetVisibleButtons(TButtonSet buttons) {
  visible_ = buttons;
  LayOutButtons();
}

void TMediaPlayer::SetEnabledButtons(TButtonSet buttons) {
  enabled_ = buttons;
  UpdateEnabled();
}

void TMediaPlayer::SetAutoEnable(bool on) {
  autoEnable_ = on;
  UpdateEnabled();
}

TButtonSet TMediaPlayer::UsableButtons() const { return autoEnable_ ? enabled_ & ButtonsForMode(Mode()) : enabled_; }

void TMediaPlayer::Open() {
  const ButtonsFollowMode follow(*this);
  device_.Open(QFile::encodeName(FileName).toStdString());
}

void TMediaPlayer::Close() {
  const ButtonsFollowMode follow(*this);
  device_.Close();
}

void TMediaPlayer::Play() {
  const ButtonsFollowMode follow(*this);
  // The sequencer at its end has nothing left to play.
  if (AutoRewind && Position() == Length()) Rewind();
  device_.Play();
}

void TMediaPlayer::Pause() {
  const ButtonsFollowMode follow(*this);
  if (Mode() == TMPModes::mpPaused) {
    device_.Play();
  } else {
    device_.Pause();
  }
}

void TMediaPlayer::Stop() {
  const ButtonsFollowMode follow(*this);
  device_.Stop();
}

void TMediaPlayer::Rewind() {
  const ButtonsFollowMode follow(*this);
  device_.Rewind();
}

void TMediaPlayer::Next() { SetPosition(Length()); }

void TMediaPlayer::Previous() { Rewind(); }

bool TMediaPlayer::DeviceOpen() const { return device_.State() != SequencerState::Closed; }

TMPModes TMediaPlayer::Mode() const { return ModeOf(device_.State()); }

int TMediaPlayer::Length() const { return OpenDevice().Length(); }

int TMediaPlayer::Position() const { return OpenDevice().Position(); }

void TMediaPlayer::SetPosition(int position) {
  const ButtonsFollowMode follow(*this);
  device_.Seek(position);
}

bool TMediaPlayer::event(QEvent* event) {
  // Polish comes once, before the control is first shown or measured.
  if (event->type() == QEvent::Polish) TakeStyleIcons();
  return QWidget::event(event);
}

void TMediaPlayer::resizeEvent(QResizeEvent*) { LayOutButtons(); }

void TMediaPlayer::TakeStyleIcons() {
  for (int i = 0; i < kMediaButtonCount; ++i) {
    const QStyle::StandardPixmap icon = kLooks[i].icon;
    if (icon != QStyle::SP_CustomBase) buttons_[i]->setIcon(style()->standardIcon(icon, nullptr, buttons_[i]));
  }
}

// The visible buttons share the width; the last one takes what is left over.
// Each is placed before it is shown: a widget shown before it was ever
// placed first sizes itself to its contents, which measures its text and
// icon in the fonts of the moment for nothing.
void TMediaPlayer::LayOutButtons() {
  std::vector<QToolButton*> shown;
  for (int i = 0; i < kMediaButtonCount; ++i) {
    if (visible_.Contains(static_cast<TMPBtnType>(i))) shown.push_back(buttons_[i]);
  }
  const int each = shown.empty() ? 0 : width() / static_cast<int>(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const int left = static_cast<int>(i) * each;
    const int buttonWidth = i + 1 == shown.size() ? width() - left : each;
    shown[i]->setGeometry(left, 0, buttonWidth, height());
  }
  for (int i = 0; i < kMediaButtonCount; ++i) buttons_[i]->setVisible(visible_.Contains(static_cast<TMPBtnType>(i)));
}

void TMediaPlayer::UpdateEnabled() {
  const TButtonSet usable = UsableButtons();
  for (int i = 0; i < kMediaButtonCount; ++i) buttons_[i]->setEnabled(usable.Contains(static_cast<TMPBtnType>(i)));
}

void TMediaPlayer::Press(TMPBtnType button) {
  bool doDefault = true;
  emit Click(button, doDefault);
  if (doDefault) DoButtonAction(button);
}

void TMediaPlayer::DoButtonAction(TMPBtnType button) {
  switch (button) {
    case TMPBtnType::btPlay:
      return Play();
    case TMPBtnType::btPause:
      return Pause();
    case TMPBtnType::btStop:
      return Stop();
    case TMPBtnType::btNext:
      return Next();
    case TMPBtnType::btPrev:
      return Previous();
    case TMPBtnType::btStep:
    case TMPBtnType::btBack:
    case TMPBtnType::btRecord:
    case TMPBtnType::btEject:
      // A sequencer cannot step, record or eject; with automatic enabling
      // on, these buttons are never enabled.
      if (!DeviceOpen()) throw DeviceError(DeviceFault::kNotOpen, text::kDeviceNotOpen);
      throw DeviceError(DeviceFault::kCommandUnsupported, text::kCommandUnsupported);
  }
}

// The sequencer answers its queries even when closed; the control's do not.
const Sequencer& TMediaPlayer::OpenDevice() const {
  if (!DeviceOpen()) throw DeviceError(DeviceFault::kNotOpen, text::kDeviceNotOpen);
  return device_;
}

}  // namespace varnel::platform
