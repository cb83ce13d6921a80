// The scale dialog's picture of one octave of a keyboard, C to B: the
// scale's keys shaded, its tonic marked, and under each key the pitch class
// it goes to, marked where it had to be rounded.
#pragma once

#include <QString>
#include <QWidget>
#include <array>

#include "engine/NoteNames.h"

namespace varnel::scales {

class TScaleKeyboard : public QWidget {
  Q_OBJECT

 public:
  struct Key {
    bool inScale = false;
    bool tonic = false;
    QString target;  // where it goes, "" for none shown
    bool rounded = false;
  };
  using Keys = std::array<Key, kPitchClassCount>;

  explicit TScaleKeyboard(QWidget* parent = nullptr);

  void SetKeys(const Keys& keys);
  const Keys& KeysShown() const { return keys_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Keys keys_{};
};

}  // namespace varnel::scales
