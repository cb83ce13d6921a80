// A status bar with one text that stays until it is replaced (Qt's own
// status message is cleared by menu hints).
#pragma once

#include <QStatusBar>

class QLabel;

namespace varnel::platform {

class TStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  explicit TStatusBar(QWidget* parent = nullptr);
  void SetSimpleText(const QString& text);
  QString SimpleText() const;

 private:
  QLabel* text_;
};

}  // namespace varnel::platform
