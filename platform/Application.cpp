/*
 * Holds the program's application object and sends what the user is told or asked (errors,
 * questions, help) through its replaceable prompts. CreateForm hands each form to AdoptForm, and
 * Run shows the first one before it enters Qt's event loop. An exception that escapes a guarded
 * handler comes back through ShowCurrentException to ShowException. The free functions at the end
 * find help and preset files by trying folders in a fixed order.
 */
#include "platform/Application.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <stdexcept>

#include "platform/Forms.h"
#include "platform/QtPrompts.h"

namespace varnel::platform {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv, std::unique_ptr<UserPrompts> prompts)
    : QApplication(argc, argv), prompts_(prompts ? std::move(prompts) : std::make_unique<QtPrompts>()) {
  // Comes after prompts_ is filled, so whoever finds Application non-null can already show a box.
  Application = this;
}

TApplication::~TApplication() {
  // Forms go before the prompts and the Qt application they rely on, the
  // last created first.
  while (!forms_.empty()) forms_.pop_back();
  // Cleared after the forms are gone, so that their destructors can still reach Application.
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
  InstallJapaneseFontSubstitutes();
  LoadQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool TApplication::LoadQtTranslations(const QString& folder) {
  // A failed load leaves the translator empty, and Qt's English texts show.
  removeTranslator(&qtTranslator_);
  const bool loaded = qtTranslator_.load(QStringLiteral("qtbase_ja"), folder);
  installTranslator(&qtTranslator_);
  return loaded;
}

void TApplication::SetPrompts(std::unique_ptr<UserPrompts> prompts) { prompts_ = std::move(prompts); }

void TApplication::AdoptForm(std::unique_ptr<QWidget> form) { forms_.push_back(std::move(form)); }

int TApplication::Run() {
  QWidget* main = MainForm();
  // Without a form there is no window whose closing would end exec().
  if (main == nullptr) return 0;
  main->show();
  return exec();
}

bool TApplication::MessageBox(const QString& text, const QString& caption) {
  return prompts_->AskYesNo(caption, text);
}

void TApplication::ShowException(const std::exception& error) {
  prompts_->ShowError(title_, QString::fromUtf8(error.what()));
}

void TApplication::HelpCommand(int command, int /*data*/) {
  if (command != HELP_CONTENTS) return;
  if (const std::optional<QString> document = FindHelpDocument(helpFile_, HelpFolders())) {
    prompts_->ShowHelp(*document);
  } else {
    prompts_->ShowMessage(title_, QStringLiteral("ヘルプファイル %1 が見つかりません").arg(HelpDocumentName(helpFile_)));
  }
}

void ShowCurrentException() noexcept {
  if (Application == nullptr) return;
  try {
    // Rethrows the exception being handled to sort it by type. Call this only from within a catch
    // block: a bare throw with nothing in flight terminates the program.
    throw;
  } catch (const std::exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(std::runtime_error("不明なエラーが発生しました"));
  }
}

QString HelpDocumentName(const QString& helpFile) {
  // Drops the folder and the last suffix only: "help/a.b.hlp" gives "a.b.html".
  return QFileInfo(helpFile).completeBaseName() + QStringLiteral(".html");
}

std::optional<QString> FindHelpDocument(const QString& helpFile, const QStringList& folders) {
  const QFileInfo given(helpFile);
  const QString name = HelpDocumentName(helpFile);
  QStringList candidates;
  // A bare "Varnel.hlp" adds no candidate here, since its dir() would be the current directory,
  // wherever the program was started.
  if (helpFile.contains(QLatin1Char('/'))) candidates << given.dir().filePath(name);
  for (const QString& folder : folders) candidates << QDir(folder).filePath(name);
  for (const QString& candidate : candidates) {
    if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).absoluteFilePath();
  }
  return std::nullopt;
}

QStringList HelpFolders() {
  const QDir programDir(QCoreApplication::applicationDirPath());
  return {programDir.path(), programDir.filePath(QStringLiteral("help")),
          programDir.filePath(QStringLiteral(VARNEL_HELP_RELATIVE_DIR)), QStringLiteral(VARNEL_HELP_INSTALL_DIR)};
}

QString ShippedPresetFolder() {
  const QDir programDir(QCoreApplication::applicationDirPath());
  for (const QString& folder : {programDir.filePath(QStringLiteral("presets")),
                                programDir.filePath(QStringLiteral(VARNEL_PRESETS_RELATIVE_DIR)),
                                QStringLiteral(VARNEL_PRESETS_INSTALL_DIR)}) {
    // The first folder that exists wins, even if it is empty.
    if (QFileInfo(folder).isDir()) return QDir::cleanPath(folder);
  }
  return {};
}

}  // namespace varnel::platform
