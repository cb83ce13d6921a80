#include "app/DesktopIdentity.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

namespace varnel::app {

void NameDesktopEntry() {
  // The id is the desktop entry's file name without ".desktop"; the icon
  // installed in the icon theme has the same name.
  QGuiApplication::setDesktopFileName(QStringLiteral(VARNEL_APP_ID));
}

void SetWindowIcon() {
  // Every size rendered from the drawing is built in (":/icons/SIZE/ID.png"),
  // so that no size is scaled from a far one and a program run from the
  // build tree has its icon too.
  QIcon icon;
  QDirIterator sizes(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
  while (sizes.hasNext()) icon.addFile(sizes.next());
  QApplication::setWindowIcon(icon);
}

}  // namespace varnel::app
