#include "platform/MediaPlayer.h"

#include <QStyle>
#include <QToolButton>
#include <vector>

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

}  // namespace

TButtonSet::TButtonSet(std::initializer_list<TMPBtnType> buttons) {
  for (TMPBtnType button : buttons) bits_.set(static_cast<int>(button));
}

TButtonSet TButtonSet::All() {
  TButtonSet all;
  all.bits_.set();
  return all;
}

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);  // the buttons take focus, in their order
  for (int i = 0; i < kMediaButtonCount; ++i) {
    auto* button = new QToolButton(this);
    const ButtonLook& look = kLooks[i];
    if (look.icon == QStyle::SP_CustomBase) {
      button->setText(QString::fromUtf8(look.text));
    } else {
      button->setIcon(style()->standardIcon(look.icon, nullptr, button));
    }
    button->setToolTip(QString::fromUtf8(look.toolTip));
    button->setFocusPolicy(Qt::TabFocus);
    const auto type = static_cast<TMPBtnType>(i);
    connect(button, &QToolButton::clicked, this, [this, type] { Press(type); });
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

void TMediaPlayer::resizeEvent(QResizeEvent*) { LayOutButtons(); }

// The visible buttons share the width; the last one takes what is left over.
void TMediaPlayer::LayOutButtons() {
  std::vector<QToolButton*> shown;
  for (int i = 0; i < kMediaButtonCount; ++i) {
    const bool isVisible = visible_.Contains(static_cast<TMPBtnType>(i));
    buttons_[i]->setVisible(isVisible);
    if (isVisible) shown.push_back(buttons_[i]);
  }
  if (shown.empty()) return;
  const int each = width() / static_cast<int>(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const int left = static_cast<int>(i) * each;
    const int buttonWidth = i + 1 == shown.size() ? width() - left : each;
    shown[i]->setGeometry(left, 0, buttonWidth, height());
  }
}

// With automatic enabling the device's state decides; with no device open
// that is every button off.
void TMediaPlayer::UpdateEnabled() {
  for (int i = 0; i < kMediaButtonCount; ++i) {
    const bool allowed = enabled_.Contains(static_cast<TMPBtnType>(i));
    buttons_[i]->setEnabled(allowed && (!autoEnable_ || deviceOpen_));
  }
}

void TMediaPlayer::Press(TMPBtnType button) {
  bool doDefault = true;
  emit Click(button, doDefault);
}

}  // namespace varnel::platform
