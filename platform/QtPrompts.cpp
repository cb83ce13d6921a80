/*
 * Each modal prompt runs its own event loop through exec and turns what the user did into a plain
 * return value. Fixed-button boxes go through RunBox, while AskChoice builds its box itself
 * because it must know which added button was clicked. ChooseFile narrows ChooseFiles to one path,
 * and both take their dialog from CreateFileDialog. Only the help window outlives a call.
 */
#include "platform/QtPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include "platform/Forms.h"

namespace varnel::platform {
namespace {

// A message box centred on the screen, whichever window is active.
class ScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box to its text first
    CentreOnScreen(this);
  }
};

int RunBox(QMessageBox::Icon icon, const QString& caption, const QString& text, QMessageBox::StandardButtons buttons) {
  ScreenCentredBox box(icon, caption, text, buttons);
  return box.exec();
}

}  // namespace

QtPrompts::QtPrompts() = default;
// Defined here, where QTextBrowser is a complete type, because help_ deletes one and the header
// only declares the class.
QtPrompts::~QtPrompts() = default;

void QtPrompts::ShowMessage(const QString& caption, const QString& text) {
  RunBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
}

void QtPrompts::ShowError(const QString& caption, const QString& text) {
  RunBox(QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

bool QtPrompts::AskYesNo(const QString& caption, const QString& text) {
  // Escape or closing the box counts as No, the button Qt takes as the escape button here.
  return RunBox(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::ChooseFile(const FileDialogRequest& request) {
  const std::optional<QStringList> chosen = ChooseFiles(request);
  if (!chosen) return std::nullopt;
  // Needs a non-empty list, which ChooseFiles ensures by returning nothing instead of an empty
  // one.
  return chosen->constFirst();
}

std::optional<QStringList> QtPrompts::ChooseFiles(const FileDialogRequest& request) {
  std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, QApplication::activeWindow());
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  return dialog->selectedFiles();
}

std::optional<int> QtPrompts::AskChoice(const QString& caption, const QString& text, const QStringList& answers) {
  ScreenCentredBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton);
  QList<QAbstractButton*> buttons;
  // The list keeps the order of `answers`, however the box arranges its buttons, so a button's
  // place in it is the result: the third answer gives 2. A clicked button outside the list, or
  // none, gives -1 and so nothing; with no answers Qt adds an OK button, which ends that way.
  for (const QString& answer : answers) buttons << box.addButton(answer, QMessageBox::ActionRole);
  box.exec();
  const qsizetype chosen = buttons.indexOf(box.clickedButton());
  if (chosen < 0) return std::nullopt;
  return static_cast<int>(chosen);
}

void QtPrompts::ShowHelp(const QString& path) {
  if (!help_) {
    // Has no parent, so help_ alone owns it. Closing the window only hides it, and the next call
    // shows it again.
    help_ = std::make_unique<QTextBrowser>();
    help_->setWindowTitle(QStringLiteral("Varnel ヘルプ"));
    help_->setOpenExternalLinks(true);
    help_->resize(640, 600);
    // An open help window must not keep the program running after the main
    // window has closed.
    help_->setAttribute(Qt::WA_QuitOnClose, false);
  }
  // Set on each call, so another path replaces the document in the same window.
  help_->setSource(QUrl::fromLocalFile(path));
  help_->show();
  help_->raise();
  help_->activateWindow();
}

bool QtPrompts::OpenFolder(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

std::unique_ptr<QFileDialog> CreateFileDialog(const FileDialogRequest& request, QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, request.title);
  // Qt wants this option set before the dialog's other properties.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  switch (request.kind) {
    case FileDialogRequest::Kind::Save:
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
      // The conversion asks about overwriting itself, once.
      dialog->setOption(QFileDialog::DontConfirmOverwrite);
      dialog->setDefaultSuffix(request.defaultSuffix);
      break;
    case FileDialogRequest::Kind::Open:
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::ExistingFile);
      break;
    case FileDialogRequest::Kind::OpenSeveral:
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileDialogRequest::Kind::Folder:
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
  if (!request.fileName.isEmpty()) {
    // Splits the name so the dialog starts in its folder: "/songs/a.mid" opens /songs with a.mid
    // selected. A relative name is resolved against the current directory.
    const QFileInfo current(request.fileName);
    dialog->setDirectory(current.absolutePath());
    dialog->selectFile(current.fileName());
  }
  return dialog;
}

}  // namespace varnel::platform
