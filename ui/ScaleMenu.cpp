/*
 * Adds the menu item that opens the scale dialog, which is made when the item is first chosen.
 */
#include "ui/ScaleMenu.h"

#include <QMenu>

#include "platform/Application.h"
#include "ui/BatchMenu.h"
#include "ui/ScaleDialog.h"
#include "ui/Varnel_.h"

namespace varnel::scales {

void InstallScaleMenu(TForm1& form) {
  QAction* item = batch::ToolsMenuOf(form).addAction(QStringLiteral("音階(&K)…"));
  item->setObjectName(QStringLiteral("scale1"));
  TForm1* owner = &form;
  QObject::connect(item, &QAction::triggered, &form, [owner] {
    platform::RunHandler([owner] {
      TScaleDialog& dialog = ScaleDialogOf(*owner);
      // The dialog may already be open behind other windows, where show alone would not bring it
      // forward.
      dialog.show();
      dialog.raise();
      dialog.activateWindow();
    });
  });
}

}  // namespace varnel::scales
