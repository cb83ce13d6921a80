// A multi-line text area whose text is a list of lines, each ended by a line
// break: adding an empty line to an empty area gives one empty line, not
// nothing, so a log shows every line it was given. Tab moves the focus on to
// the next control, as in a form's multi-line field, instead of typing a tab.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

namespace varnel::platform {

class TMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr) : QPlainTextEdit(parent) { setTabChangesFocus(true); }

  // Adds one line at the end and shows it.
  void AddLine(const QString& line);
  void SetLines(const QStringList& lines);
  // The lines as they stand, including what the user typed.
  QStringList Lines() const;
};

}  // namespace varnel::platform
