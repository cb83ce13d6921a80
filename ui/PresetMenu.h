// The main window's menu プリセット(&P): settings files opened and saved
// with the standard dialogs, the presets of the user's folder and the
// shipped ones to load with one choice, and the user's folder opened in the
// desktop's file manager. Loading fills the settings dialog as if typed.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "platform/Dialogs.h"

class QAction;
class QMenu;
class TForm1;

namespace varnel::presets {

// Where the presets are.
struct PresetFolders {
  // The user's own (AppDataLocation + "/presets"), made on the first save.
  QString user;
  // The ones shipped with the program (platform::ShippedPresetFolder()).
  QString shipped;

  static PresetFolders Standard();
};

// One preset as the menu lists it.
struct PresetEntry {
  QString name;  // the file's name without ".json"
  QString path;
  bool shipped = false;
  QString description;  // the file's "description", or empty
  QString group;        // the file's "group": the submenu it is listed in, or empty
};

// The user's presets, then the shipped ones, each by group and name; within
// a group, names that end in a pitch class ("ネガティブハーモニー C#") come in
// chromatic order from C.
std::vector<PresetEntry> ListPresets(const PresetFolders& folders);

// The menu's commands. Every one runs guarded: a failure ends in a box.
class PresetCommands : public QObject {
  Q_OBJECT

 public:
  PresetCommands(QMenu& menu, PresetFolders folders);

  // 開く(&O)…: a settings file chosen in the open dialog, loaded.
  void Open();
  // 保存(&S)…: the settings dialog's fields saved to the file chosen in the
  // save dialog, after Yes to overwriting one that exists.
  void Save();
  // Loads a settings file into the settings dialog, or says why not and
  // changes nothing. Skipped keys are named in a box after loading.
  void Load(const QString& path);
  // プリセットのフォルダーを開く.
  void OpenUserFolder();

  // Lists the presets in the menu afresh, as each opening of it does: the
  // user's, then each group of presets in a submenu of its own, then the
  // shipped presets of no group.
  void ListInMenu();

  const PresetFolders& Folders() const { return folders_; }
  void SetFolders(PresetFolders folders) { folders_ = std::move(folders); }

 private:
  // A preset's item, with its description as the tooltip; choosing it loads it.
  QAction* PresetItem(const QString& text, const PresetEntry& entry, QObject& parent);

  QMenu& menu_;
  PresetFolders folders_;
  std::vector<QAction*> listed_;  // the presets' items, their groups' submenus and their separator
  QAction* folderItem_ = nullptr;
  platform::TOpenDialog openDialog_;
  platform::TSaveDialog saveDialog_;
};

// Puts プリセット(&P) between the form's 表示(&V) and ヘルプ(&H) menus, with
// the standard folders. Nothing else of the form changes.
void InstallPresetMenu(TForm1& form);

}  // namespace varnel::presets
