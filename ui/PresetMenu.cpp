#include "ui/PresetMenu.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <algorithm>
#include <optional>
#include <tuple>

#include "engine/NoteNames.h"
#include "engine/SettingsFile.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace varnel::presets {
namespace {

using platform::Application;
using platform::MenuText;

const QString kFilter = QStringLiteral("Varnel の設定|*.json");
// After the name of a preset that came with the program.
const QString kShippedMark = QStringLiteral("（付属）");

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

void ShowError(const std::string& text) {
  Application->Prompts().ShowError(Application->Title(), QString::fromStdString(text));
}

// The pitch class a name ends in after a space ("ネガティブハーモニー C#"),
// or nothing.
std::optional<int> EndingPitchClass(const QString& name) {
  const qsizetype space = name.lastIndexOf(QLatin1Char(' '));
  if (space < 0) return std::nullopt;
  return ParsePitchClass(name.mid(space + 1).toStdString());
}

// Where a preset is listed: by group, then by name; in a group, a name that
// ends in a pitch class by the name before it, then in chromatic order. One
// key per preset, so that the order is the same whichever two are compared.
std::tuple<QString, QString, int, QString> ListingKey(const PresetEntry& entry) {
  const std::optional<int> pitchClass = entry.group.isEmpty() ? std::nullopt : EndingPitchClass(entry.name);
  if (!pitchClass) return {entry.group, entry.name, -1, entry.name};
  return {entry.group, entry.name.left(entry.name.lastIndexOf(QLatin1Char(' '))), *pitchClass, entry.name};
}

bool ListedBefore(const PresetEntry& a, const PresetEntry& b) { return ListingKey(a) < ListingKey(b); }

// The presets of one folder, in the order above.
std::vector<PresetEntry> PresetsIn(const QString& folder, bool shipped) {
  std::vector<PresetEntry> entries;
  if (folder.isEmpty()) return entries;
  const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable);
  for (const QFileInfo& file : files) {
    // A file that cannot be read is listed all the same: choosing it says why.
    const SettingsReadOutcome read = ReadSettingsFile(LocalPath(file.filePath()));
    entries.push_back({file.completeBaseName(), file.filePath(), shipped,
                       read.problem ? QString() : QString::fromStdString(read.settings.description),
                       read.problem ? QString() : QString::fromStdString(read.settings.group)});
  }
  std::sort(entries.begin(), entries.end(), ListedBefore);
  return entries;
}

QString ItemText(const PresetEntry& entry) {
  return entry.shipped ? MenuText(entry.name) + kShippedMark : MenuText(entry.name);
}

// An item in its group's submenu: the name without the group's, where it
// starts with it ("C" for "ネガティブハーモニー C"); the submenu is marked
// instead.
QString ItemTextInGroup(const PresetEntry& entry) {
  const QString prefix = entry.group + QLatin1Char(' ');
  return MenuText(entry.name.startsWith(prefix) ? entry.name.mid(prefix.size()) : entry.name);
}

// A folder for the dialogs to open in: a name ending in "/".
QString InFolder(const QString& folder) { return QDir(folder).absolutePath() + QLatin1Char('/'); }

}  // namespace

PresetFolders PresetFolders::Standard() {
  return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/presets"),
          platform::ShippedPresetFolder()};
}

std::vector<PresetEntry> ListPresets(const PresetFolders& folders) {
  std::vector<PresetEntry> entries = PresetsIn(folders.user, false);
  std::vector<PresetEntry> shipped = PresetsIn(folders.shipped, true);
  entries.insert(entries.end(), shipped.begin(), shipped.end());
  return entries;
}

PresetCommands::PresetCommands(QMenu& menu, PresetFolders folders)
    : QObject(&menu), menu_(menu), folders_(std::move(folders)) {
  openDialog_.Title = QStringLiteral("設定ファイルを開く");
  openDialog_.Filter = kFilter;
  saveDialog_.Title = QStringLiteral("設定ファイルに保存");
  saveDialog_.Filter = kFilter;
  saveDialog_.DefaultExt = QStringLiteral("json");

  QAction* open = menu_.addAction(QStringLiteral("開く(&O)…"));
  open->setObjectName(QStringLiteral("presetOpen1"));
  connect(open, &QAction::triggered, this, platform::Guarded(this, &PresetCommands::Open));
  QAction* save = menu_.addAction(QStringLiteral("保存(&S)…"));
  save->setObjectName(QStringLiteral("presetSave1"));
  connect(save, &QAction::triggered, this, platform::Guarded(this, &PresetCommands::Save));
  menu_.addSeparator();
  folderItem_ = menu_.addAction(QStringLiteral("プリセットのフォルダーを開く"));
  folderItem_->setObjectName(QStringLiteral("presetFolder1"));
  connect(folderItem_, &QAction::triggered, this, platform::Guarded(this, &PresetCommands::OpenUserFolder));
  // The descriptions show as the items' tooltips.
  menu_.setToolTipsVisible(true);
  // The folders change while the program runs: they are read at each opening.
  connect(&menu_, &QMenu::aboutToShow, this, platform::Guarded(this, &PresetCommands::ListInMenu));
}

void PresetCommands::ListInMenu() {
  for (QAction* item : listed_) {
    menu_.removeAction(item);
    // A group's item is its submenu's own, and goes with it.
    if (QMenu* group = item->menu()) {
      group->deleteLater();
    } else {
      item->deleteLater();
    }
  }
  listed_.clear();
  const std::vector<PresetEntry> entries = ListPresets(folders_);
  // The user's presets, the groups, then the shipped presets of no group.
  std::vector<QAction*> single;
  QMenu* group = nullptr;
  const PresetEntry* groupsFirst = nullptr;
  for (const PresetEntry& entry : entries) {
    if (entry.group.isEmpty()) {
      (entry.shipped ? single : listed_).push_back(PresetItem(ItemText(entry), entry, menu_));
      continue;
    }
    // The entries come by group: a new group's first entry opens its submenu.
    if (groupsFirst == nullptr || groupsFirst->group != entry.group) {
      group = new QMenu(MenuText(entry.group) + (entry.shipped ? kShippedMark : QString()), &menu_);
      group->setToolTipsVisible(true);
      listed_.push_back(group->menuAction());
      groupsFirst = &entry;
    }
    group->addAction(PresetItem(ItemTextInGroup(entry), entry, *group));
  }
  listed_.insert(listed_.end(), single.begin(), single.end());
  if (listed_.empty()) {
    auto* none = new QAction(QStringLiteral("プリセットはありません"), &menu_);
    none->setEnabled(false);
    listed_.push_back(none);
  }
  listed_.push_back(new QAction(&menu_));
  listed_.back()->setSeparator(true);
  for (QAction* item : listed_) menu_.insertAction(folderItem_, item);
}

QAction* PresetCommands::PresetItem(const QString& text, const PresetEntry& entry, QObject& parent) {
  auto* item = new QAction(text, &parent);
  item->setToolTip(entry.description.isEmpty() ? entry.name : entry.description);
  const QString path = entry.path;
  connect(item, &QAction::triggered, this, [this, path] { platform::RunHandler([&] { Load(path); }); });
  return item;
}

void PresetCommands::Open() {
  if (openDialog_.FileName.isEmpty() && QFileInfo(folders_.user).isDir()) openDialog_.FileName = InFolder(folders_.user);
  if (!openDialog_.Execute()) return;
  Load(openDialog_.FileName);
}

void PresetCommands::Load(const QString& path) {
  const SettingsReadOutcome read = ReadSettingsFile(LocalPath(path));
  const std::string name = path.toStdString();
  if (read.problem) {
    ShowError(SettingsProblemMessage(*read.problem, name));
    return;
  }
  SettingsForm().SetFields(read.settings.fields);
  if (read.settings.skippedKeys.empty()) return;
  QStringList lines;
  for (const SettingsKey& key : read.settings.skippedKeys) {
    lines << QString::fromStdString(SkippedKeyMessage(key, name));
  }
  platform::ShowMessage(lines.join(QLatin1Char('\n')));
}

void PresetCommands::Save() {
  // The user's folder is where the dialog starts, made the first time.
  if (saveDialog_.FileName.isEmpty() && QDir().mkpath(folders_.user)) saveDialog_.FileName = InFolder(folders_.user);
  const std::optional<QString> path = platform::ChooseWhereToSave(saveDialog_);
  if (!path) return;
  const SettingsSaveOutcome saved = SaveSettingsFile(LocalPath(*path), SettingsForm().Fields());
  if (!saved.Saved()) ShowError(SettingsSaveMessage(saved, path->toStdString()));
}

void PresetCommands::OpenUserFolder() {
  QDir().mkpath(folders_.user);
  if (!Application->Prompts().OpenFolder(folders_.user)) {
    platform::ShowMessage(QStringLiteral("フォルダー %1 を開けません").arg(folders_.user));
  }
}

void InstallPresetMenu(TForm1& form) {
  auto* menu = new QMenu(QStringLiteral("プリセット(&P)"), form.MainMenu1);
  menu->setObjectName(QStringLiteral("Preset1"));
  form.MainMenu1->insertMenu(form.Help1->menuAction(), menu);
  new PresetCommands(*menu, PresetFolders::Standard());
}

}  // namespace varnel::presets
