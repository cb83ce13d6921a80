/*
 * Adds the tools menu to the main form and brings up the form's one batch window, either from the
 * menu item or with the paths of a drop. Nothing is remembered here: the menu is found again by
 * object name and the window by type, among direct children. InstallBatchMenu therefore has to run
 * before ToolsMenuOf, while BatchWindowOf can come at any time.
 */
#include "ui/BatchMenu.h"

#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <stdexcept>

#include "platform/Application.h"
#include "ui/BatchWindow.h"
#include "ui/Varnel_.h"

namespace varnel::batch {
namespace {

void ShowBatchWindow(TForm1& form) {
  TBatchWindow& window = BatchWindowOf(form);
  window.show();
  // On a window that is already open show() changes nothing, so these two calls bring it to the
  // front.
  window.raise();
  window.activateWindow();
}

// The drop's local folders and MIDI files; other files are left out.
QStringList BatchInputsOf(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir() || IsMidiFileName(path)) paths << path;
  }
  return paths;
}

}  // namespace

QMenu& ToolsMenuOf(TForm1& form) {
  // Finds the menu by the object name and parent that InstallBatchMenu gives it; change them
  // together.
  auto* tools = form.MainMenu1->findChild<QMenu*>(QStringLiteral("Tools1"), Qt::FindDirectChildrenOnly);
  if (tools == nullptr) throw std::logic_error("the menu ツール(&T) is not installed yet");
  return *tools;
}

void InstallBatchMenu(TForm1& form) {
  auto* menu = new QMenu(QStringLiteral("ツール(&T)"), form.MainMenu1);
  menu->setObjectName(QStringLiteral("Tools1"));
  QAction* item = menu->addAction(QStringLiteral("一括変換(&B)…"));
  item->setObjectName(QStringLiteral("batch1"));
  form.MainMenu1->insertMenu(form.Help1->menuAction(), menu);
  TForm1* owner = &form;
  QObject::connect(item, &QAction::triggered, &form, [owner] { platform::RunHandler([owner] { ShowBatchWindow(*owner); }); });
}

TBatchWindow& BatchWindowOf(TForm1& form) {
  if (auto* window = form.findChild<TBatchWindow*>(QString(), Qt::FindDirectChildrenOnly)) return *window;
  TForm1* owner = &form;
  // The form as parent owns the window. The settings are fetched through the form at each call,
  // not captured now.
  return *new TBatchWindow(TBatchWindow::Source{.settings = [owner] { return owner->Settings(); }}, &form);
}

bool OpensBatchWindow(const QMimeData* data) {
  int midiFiles = 0;
  // One MIDI file with a text file counts 1 and gives false; two MIDI files, or a single folder,
  // give true. Null data gives no paths, hence false.
  for (const QString& path : BatchInputsOf(data)) {
    if (QFileInfo(path).isDir()) return true;
    ++midiFiles;
  }
  return midiFiles > 1;
}

void OpenBatchWindowWith(TForm1& form, const QMimeData* data) {
  TBatchWindow& window = BatchWindowOf(form);
  window.AddPaths(BatchInputsOf(data));
  ShowBatchWindow(form);
}

}  // namespace varnel::batch
