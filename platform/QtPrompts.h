// The real prompts: Qt's message boxes, Qt's own file dialog, a help window
// with a text browser, and the desktop's file manager.
#pragma once

#include <QPointer>
#include <memory>

#include "platform/UserPrompts.h"

class QFileDialog;
class QTextBrowser;
class QWidget;

namespace varnel::platform {

class QtPrompts : public UserPrompts {
 public:
  QtPrompts();
  ~QtPrompts() override;

  void ShowMessage(const QString& caption, const QString& text) override;
  void ShowError(const QString& caption, const QString& text) override;
  bool AskYesNo(const QString& caption, const QString& text) override;
  std::optional<QString> ChooseFile(const FileDialogRequest& request) override;
  std::optional<QStringList> ChooseFiles(const FileDialogRequest& request) override;
  std::optional<int> AskChoice(const QString& caption, const QString& text, const QStringList& answers) override;
  void ShowHelp(const QString& path) override;
  bool OpenFolder(const QString& path) override;

  // The help window, once it has been shown.
  QTextBrowser* HelpWindow() const { return help_.get(); }

 private:
  std::unique_ptr<QTextBrowser> help_;
};

// The dialog that ChooseFile runs, set up for the request but not shown.
// Qt's own dialog rather than the desktop's, so that patterns match whatever
// the case of the name (*.MID finds song.mid) on every desktop.
std::unique_ptr<QFileDialog> CreateFileDialog(const FileDialogRequest& request, QWidget* parent);

}  // namespace varnel::platform
