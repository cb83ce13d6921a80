// Shared by the widget tests: the scripted prompts the test program runs
// with, fresh forms for each test, and small files.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

#include "platform/MediaPlayer.h"
#include "platform/ScriptedPrompts.h"

class QMenu;
class TForm1;
class TForm2;

namespace varnel::test {

// The child of `window` that its form names `name`; the test program ends,
// saying which, where there is none.
template <typename Widget>
Widget* NamedChild(const QObject& window, const QString& name) {
  auto* widget = window.findChild<Widget*>(name);
  if (widget == nullptr) {
    qFatal("%s has no %s named %s", window.metaObject()->className(), Widget::staticMetaObject.className(),
           qPrintable(name));
  }
  return widget;
}

// The prompts of the test program's application object.
platform::ScriptedPrompts& Prompts();

// A main window and a settings dialog, set as the program's Form1 and Form2
// for as long as they live, with the prompts forgotten and Playing 0.
class Forms {
 public:
  Forms();
  ~Forms();
  TForm1* form1;
  TForm2* form2;

 private:
  std::unique_ptr<TForm1> ownedForm1_;
  std::unique_ptr<TForm2> ownedForm2_;
};

// What the window tests set up afresh for every test function: the
// program's forms and a temporary folder; at the end, a check that the test
// used every answer it gave the prompts. A suite derives from it, and its
// own init() and cleanup(), where it needs more, call these first.
class WindowTest : public QObject {
  Q_OBJECT

 protected slots:
  void init();
  void cleanup();

 protected:
  std::unique_ptr<Forms> forms_;
  TForm1* form1_ = nullptr;
  TForm2* form2_ = nullptr;
  QTemporaryDir dir_;
};

// The texts of a menu's entries, a separator as "-".
QStringList MenuTexts(const QMenu* menu);

// The log lines of the default settings, channel by channel.
QStringList DefaultSettingsLines();

QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
QByteArray AsQByteArray(const std::vector<unsigned char>& bytes);

// A drag of `urls` entering `target`, then dropped there, as Qt delivers
// them to the widget under the mouse; whether the drag was accepted.
bool DragAndDrop(QWidget* target, const QList<QUrl>& urls);

// The widgets that Tab visits from `first` on, in order, counting only those
// in `among`, until the chain comes round to `first` again.
QList<QWidget*> TabVisits(QWidget* first, const QList<QWidget*>& among);

// Runs `check` on the modal box that `show` opens; `check` closes the box.
template <typename Show, typename Check>
void WithModalBox(Show show, Check check) {
  QTimer::singleShot(0, [check] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    check(*box);
  });
  show();
}

}  // namespace varnel::test

// The player's modes as values of data-driven tests.
Q_DECLARE_METATYPE(varnel::platform::TMPModes)

// One test class per suite, named by the command line.
int RunPlatformTests(int argc, char** argv);
int RunMainWindowTests(int argc, char** argv);
int RunSettingsDialogTests(int argc, char** argv);
int RunPlayerTests(int argc, char** argv);
int RunTranslationTests(int argc, char** argv);
int RunCheckWindowTests(int argc, char** argv);
int RunStartupTests(int argc, char** argv);
int RunPresetMenuTests(int argc, char** argv);
int RunBatchWindowTests(int argc, char** argv);
int RunScaleDialogTests(int argc, char** argv);
