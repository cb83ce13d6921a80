#include "platform/Dialogs.h"

#include <QFileInfo>

#include "platform/Application.h"

namespace varnel::platform {

void ShowMessage(const QString& text) { Application->Prompts().ShowMessage(Application->Title(), text); }

bool FileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QStringList NameFiltersFromFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList nameFilters;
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

}  // namespace varnel::platform
