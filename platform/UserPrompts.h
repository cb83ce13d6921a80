// Everything that waits for the user: message boxes, questions, file dialogs,
// and what is shown beside the program (the help window, a folder in the
// desktop's file manager). The application holds one UserPrompts; the real one
// shows Qt dialogs, tests install ScriptedPrompts with prepared answers.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel::platform {

struct FileDialogRequest {
  // One existing file, a file name to save under, several existing files, a folder.
  enum class Kind { Open, Save, OpenSeveral, Folder };
  Kind kind = Kind::Open;
  QString title;
  // Qt name filters, one per entry: "MIDI FILES (*.MID)".
  QStringList nameFilters;
  // The dialog's current file name, offered again; may be empty.
  QString fileName;
  // Added by the save dialog to a name typed without an extension.
  QString defaultSuffix;
};

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // A modal box with the text and an OK button.
  virtual void ShowMessage(const QString& caption, const QString& text) = 0;
  // A modal box that reports an error, with an OK button.
  virtual void ShowError(const QString& caption, const QString& text) = 0;
  // A modal question with Yes and No; true for Yes.
  virtual bool AskYesNo(const QString& caption, const QString& text) = 0;
  // A modal file dialog; the chosen path, or nothing when cancelled.
  virtual std::optional<QString> ChooseFile(const FileDialogRequest& request) = 0;
  // A modal file dialog for several files (Kind::OpenSeveral); the chosen
  // paths, or nothing when cancelled.
  virtual std::optional<QStringList> ChooseFiles(const FileDialogRequest& request) = 0;
  // A modal question with one button for each of `answers`; the index of
  // the answer chosen, or nothing when the box was closed without one.
  virtual std::optional<int> AskChoice(const QString& caption, const QString& text, const QStringList& answers) = 0;
  // Shows a help document without waiting for the user.
  virtual void ShowHelp(const QString& path) = 0;
  // Opens a folder in the desktop's file manager without waiting for it;
  // false when the desktop could not.
  virtual bool OpenFolder(const QString& path) = 0;
};

}  // namespace varnel::platform
