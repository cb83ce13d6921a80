/*
 * The text lives in a label added as a normal, stretching widget, which a temporary status message
 * hides for a while without changing it.
 */
#include "platform/StatusBar.h"

#include <QLabel>

namespace varnel::platform {

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent), text_(new QLabel(this)) {
  setSizeGripEnabled(false);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  addWidget(text_, 1);
}

void TStatusBar::SetSimpleText(const QString& text) { text_->setText(text); }

QString TStatusBar::SimpleText() const { return text_->text(); }

}  // namespace varnel::platform
