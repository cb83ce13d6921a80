/*
 * Turns the forms' boxes and file dialogs into requests to the application's prompts, so
 * Application must be set before one is shown. Execute goes through Run, which builds the request
 * from the dialog's fields and writes a chosen name back to FileName. ChooseWhereToSave lends the
 * dialog and a Yes/No box to the engine's function of the same name, then turns the result into a
 * name or nothing.
 */
#include "platform/Dialogs.h"

#include <QFile>
#include <QFileInfo>

#include "engine/SaveTarget.h"
#include "engine/StopReason.h"
#include "platform/Application.h"

namespace varnel::platform {

void ShowMessage(const QString& text) { Application->Prompts().ShowMessage(Application->Title(), text); }

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QStringList NameFiltersFromFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList nameFilters;
  // Reads description and pattern in pairs and drops a last description that has no pattern:
  // "MIDI|*.mid;*.rmi|All|*.*" gives "MIDI (*.mid *.rmi)" and "All (*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
    }
    nameFilters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
  }
  return nameFilters;
}

bool TFileDialog::Run(const QString& defaultSuffix) {
  FileDialogRequest request;
  request.kind = kind_;
  request.title = Title;
  request.nameFilters = NameFiltersFromFilter(Filter);
  request.fileName = FileName;
  request.defaultSuffix = defaultSuffix;
  const std::optional<QString> chosen = Application->Prompts().ChooseFile(request);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

std::optional<QString> ChooseWhereToSave(TSaveDialog& dialog) {
  const std::optional<SaveChoice> choice = varnel::ChooseWhereToSave(
      [&dialog]() -> std::optional<std::string> {
        if (!dialog.Execute()) return std::nullopt;
        // The engine gets the name in the file system's encoding; the caller gets the QString kept
        // in dialog.FileName.
        return QFile::encodeName(dialog.FileName).toStdString();
      },
      [](const char* text, const char* caption) {
        return Application->MessageBox(QString::fromUtf8(text), QString::fromUtf8(caption));
      });
  if (!choice) return std::nullopt;
  if (choice->target == SaveTarget::kFolder) {
    // The conversion's words for an output it cannot make, and why.
    ShowMessage(QStringLiteral("%1\n%2 はフォルダーです")
                    .arg(QString::fromUtf8(StopMessage(StopReason::kCannotOpenOutput)), dialog.FileName));
    return std::nullopt;
  }
  return dialog.FileName;
}

}  // namespace varnel::platform
