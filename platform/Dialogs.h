// The standard boxes and file dialogs as the forms use them.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/UserPrompts.h"

namespace varnel::platform {

// A modal box with one line of text and an OK button, captioned with the
// application's title and centred on the screen.
void ShowMessage(const QString& text);

// True when a file (not a folder) of that name exists.
bool FileExists(const QString& path);

// "description|pattern|description|pattern" as Qt name filters. Patterns
// separated by ';' are kept together; "*.*" matches every name, as it does
// in the file dialogs this filter text comes from.
QStringList NameFiltersFromFilter(const QString& filter);

// A file dialog that remembers its file name: Execute shows it modally, a
// chosen file becomes FileName, a cancelled dialog leaves FileName as it was.
class TFileDialog {
 public:
  QString Title;
  QString Filter;
  QString FileName;

 protected:
  explicit TFileDialog(FileDialogRequest::Kind kind) : kind_(kind) {}
  bool Run(const QString& defaultSuffix);

 private:
  FileDialogRequest::Kind kind_;
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog() : TFileDialog(FileDialogRequest::Kind::Open) {}
  // True when a file was chosen.
  bool Execute() { return Run({}); }
};

class TSaveDialog : public TFileDialog {
 public:
  // Added to a name typed without an extension ("MID" makes "out" out.MID).
  QString DefaultExt;

  TSaveDialog() : TFileDialog(FileDialogRequest::Kind::Save) {}
  bool Execute() { return Run(DefaultExt); }
};

// The save dialog of a command that saves a file of its own (a preset, a
// batch's results), asking before it replaces a file as the conversion asks
// (ChooseWhereToSave): the name chosen, or nothing when the dialog was
// cancelled or a folder was chosen, which a box then refuses.
std::optional<QString> ChooseWhereToSave(TSaveDialog& dialog);

}  // namespace varnel::platform
