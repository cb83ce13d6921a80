/*
 * Adds one menu item to the main form and keeps a single check window behind it. A command object,
 * owned by the form, runs each time the item is triggered: without an input file it only shows a
 * message, otherwise it makes or reuses the window, lets it read its source and then brings it
 * forward.
 */
#include "ui/CheckMenu.h"

#include <QMenu>
#include <QPointer>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "ui/CheckWindow.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace varnel::check {
namespace {

// The item's command: one check window at a time, made when it is first
// needed and gone when it closes.
class CheckCommand : public QObject {
 public:
  explicit CheckCommand(TForm1& form) : QObject(&form), form_(form) {}

  void Run() {
    if (form_.InputFileName().empty()) {
      platform::ShowMessage(QStringLiteral("ファイルを選択してください"));
      return;
    }
    // Remembered because a failed first reading deletes only a window made in this call; one
    // already open stays.
    const bool fresh = window_.isNull();
    if (fresh) window_ = NewWindow();
    try {
      window_->Reload();
    } catch (...) {
      // A settings field that is not a number: no window for it.
      if (fresh) delete window_;
      throw;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
  }

 private:
  TCheckWindow* NewWindow() {
    TForm1* form = &form_;
    auto* window = new TCheckWindow(
        TCheckWindow::Source{
            .inputFile = [form] { return form->InputFileName(); },
            .settings = [form] { return form->Settings(); },
            .readRunningStatus = [] { SettingsForm().RunningStatusCheckBox->setChecked(true); },
        },
        form);
    // Deletion on closing clears window_, a QPointer, so the next Run makes a new window.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // With the window as context object, both connections end when it is deleted.
    connect(&SettingsForm(), &QDialog::finished, window, platform::Guarded(window, &TCheckWindow::UpdateClick));
    connect(&SettingsForm(), &TForm2::FieldsLoaded, window, platform::Guarded(window, &TCheckWindow::UpdateClick));
    return window;
  }

  TForm1& form_;
  QPointer<TCheckWindow> window_;
};

}  // namespace

void InstallCheckMenu(TForm1& form) {
  auto* menu = new QMenu(QStringLiteral("表示(&V)"), form.MainMenu1);
  menu->setObjectName(QStringLiteral("View1"));
  QAction* item = menu->addAction(QStringLiteral("変換の確認(&K)…"));
  item->setObjectName(QStringLiteral("check1"));
  form.MainMenu1->insertMenu(form.Help1->menuAction(), menu);
  auto* command = new CheckCommand(form);
  QObject::connect(item, &QAction::triggered, command, platform::Guarded(command, &CheckCommand::Run));
}

}  // namespace varnel::check
