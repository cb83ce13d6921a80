// The yardstick for varnel's start-up: the least a Qt 6 Widgets program
// does to show a main window, one empty QMainWindow.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.show();
  return application.exec();
}
