// The name and icon the program gives itself for the desktop.
#include <QApplication>
#include <QIcon>
#include <QTest>

#include "app/DesktopIdentity.h"

class DesktopIdentityTest : public QObject {
  Q_OBJECT

 private slots:
  void namesItsDesktopEntry() {
    varnel::app::NameDesktopEntry();
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(VARNEL_APP_ID));
  }

  void windowIconHasTheRenderedSizes() {
    varnel::app::SetWindowIcon();
    const QIcon icon = QApplication::windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    // A title bar's, a task switcher's and a large size, each drawn for
    // itself rather than scaled from another.
    for (const int size : {16, 48, 256}) {
      QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QStringLiteral("no %1 px icon").arg(size)));
      const QImage image = icon.pixmap(size).toImage();
      QCOMPARE(image.size(), QSize(size, size));
      // The corner is outside the rounded panel, the middle is the panel.
      QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
      QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  DesktopIdentityTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DesktopIdentityTest.moc"
