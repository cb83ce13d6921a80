#include "platform/Memo.h"

#include <QScrollBar>
#include <QTextCursor>

namespace varnel::platform {

void TMemo::AddLine(const QString& line) {
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  // A last line the user typed without a break is ended first.
  const bool unterminated = !toPlainText().isEmpty() && !toPlainText().endsWith(QLatin1Char('\n'));
  end.insertText((unterminated ? QStringLiteral("\n") : QString()) + line + QLatin1Char('\n'));
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TMemo::SetLines(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) text += line + QLatin1Char('\n');
  setPlainText(text);
}

QStringList TMemo::Lines() const {
  QStringList lines = toPlainText().split(QLatin1Char('\n'));
  // The text after the last break is a line only when it is not empty.
  if (lines.constLast().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace varnel::platform
