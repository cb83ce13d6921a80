// The application object: title, help file, Qt's own Japanese texts, the
// forms in the order they are created (the first is the main window), the
// message loop, and the default display of an exception that escapes a
// command's handler.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/UserPrompts.h"
#include "platform/sequencer/Sequencer.h"

namespace varnel::platform {

// The help command's "show the contents" request.
inline constexpr int HELP_CONTENTS = 3;

class TApplication : public QApplication {
 public:
  // Without prompts of its own the application shows Qt's dialogs.
  TApplication(int& argc, char** argv, std::unique_ptr<UserPrompts> prompts = nullptr);
  ~TApplication() override;

  // Makes the Japanese form fonts available under the names the forms use,
  // and loads Qt's own Japanese texts from Qt's translations folder.
  void Initialize();

  // Qt's Japanese texts for its standard dialogs, boxes and context menus
  // (qtbase_ja.qm in `folder`), whatever the system's language: everything
  // else the program shows is Japanese. Without them Qt's English texts stay,
  // and false says so.
  bool LoadQtTranslations(const QString& folder);

  void SetTitle(const QString& title) { title_ = title; }
  const QString& Title() const { return title_; }
  // A help file name such as "Varnel.hlp"; its base name finds the document.
  void SetHelpFile(const QString& helpFile) { helpFile_ = helpFile; }
  const QString& HelpFile() const { return helpFile_; }

  // Creates a form, which then lives as long as the application; the first
  // one created is the main window.
  template <typename Form>
  void CreateForm(Form*& reference) {
    auto form = std::make_unique<Form>();
    reference = form.get();
    AdoptForm(std::move(form));
  }
  QWidget* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

  // Shows the main window and runs the message loop until it is closed.
  int Run();

  // A question with the buttons Yes and No; true when Yes was chosen.
  bool MessageBox(const QString& text, const QString& caption);
  // The default exception display: a box captioned with the title.
  void ShowException(const std::exception& error);
  // HELP_CONTENTS opens the help document at its contents; a missing
  // document is reported in a box that names it. Other commands do nothing.
  void HelpCommand(int command, int data);

  // How media player controls made from now on make their sequencer: by
  // default it plays through the desktop's audio; tests take the audio
  // drivers away and render the sound themselves.
  void SetMediaDeviceOptions(varnel::SequencerOptions options) { mediaDeviceOptions_ = std::move(options); }
  const varnel::SequencerOptions& MediaDeviceOptions() const { return mediaDeviceOptions_; }

  UserPrompts& Prompts() { return *prompts_; }
  void SetPrompts(std::unique_ptr<UserPrompts> prompts);

 private:
  void AdoptForm(std::unique_ptr<QWidget> form);

  std::unique_ptr<UserPrompts> prompts_;
  QTranslator qtTranslator_;
  std::vector<std::unique_ptr<QWidget>> forms_;
  QString title_;
  QString helpFile_;
  varnel::SequencerOptions mediaDeviceOptions_;
};

// The one application object, as long as it exists.
extern TApplication* Application;

// Shows the exception being handled in the default exception display; one
// that is not a std::exception as an unknown error.
void ShowCurrentException() noexcept;

// Runs a handler of the user's commands (a button, a menu item, a timer's
// tick). An exception that it lets escape ends the handler there and is
// shown by the default exception display, so that none crosses Qt's event
// loop, where it would be undefined behaviour. True when the handler ran to
// its end.
template <typename Handler>
bool RunHandler(Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
    return true;
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

// A slot for connect() that runs receiver->*member through RunHandler.
template <typename Receiver, typename... Args>
auto Guarded(Receiver* receiver, void (Receiver::*member)(Args...)) {
  return [receiver, member](Args... args) { RunHandler([&] { (receiver->*member)(std::forward<Args>(args)...); }); };
}

// The help document for a help file name: its base name with ".html",
// looked for beside the help file (when it names a folder), then in each
// folder in turn.
std::optional<QString> FindHelpDocument(const QString& helpFile, const QStringList& folders);
// The folders a program looks in: beside itself, its help folder, and the
// installed data folder.
QStringList HelpFolders();
// The document name that FindHelpDocument looks for.
QString HelpDocumentName(const QString& helpFile);

// The folder of the presets shipped with the program: beside the program
// (the build tree), else where an installation puts them, relative to the
// program and then as installed; empty where there is none.
QString ShippedPresetFolder();

}  // namespace varnel::platform
