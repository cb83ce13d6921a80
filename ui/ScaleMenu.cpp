#include "ui/ScaleMenu.h"

#include <QMenu>
#include <stdexcept>

#include "platform/Application.h"
#include "ui/ScaleDialog.h"
#include "ui/Varnel_.h"

namespace varnel::scales {

void InstallScaleMenu(TForm1& form) {
  auto* tools = form.MainMenu1->findChild<QMenu*>(QStringLiteral("Tools1"), Qt::FindDirectChildrenOnly);
  if (tools == nullptr) throw std::logic_error("the scale dialog's item needs the menu ツール(&T) first");
  QAction* item = tools->addAction(QStringLiteral("音階(&K)…"));
  item->setObjectName(QStringLiteral("scale1"));
  TForm1* owner = &form;
  QObject::connect(item, &QAction::triggered, &form, [owner] {
    platform::RunHandler([owner] {
      TScaleDialog& dialog = ScaleDialogOf(*owner);
      dialog.show();
      dialog.raise();
      dialog.activateWindow();
    });
  });
}

}  // namespace varnel::scales
