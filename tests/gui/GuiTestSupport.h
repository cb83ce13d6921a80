// Shared by the widget tests: the scripted prompts the test program runs
// with, fresh forms for each test, and small files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "platform/ScriptedPrompts.h"

class TForm1;
class TForm2;

namespace varnel::test {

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

QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
QByteArray Bytes(const std::vector<unsigned char>& bytes);

// The widgets that Tab visits from `first` on, in order, counting only those
// in `among`, until the chain comes round to `first` again.
QList<QWidget*> TabVisits(QWidget* first, const QList<QWidget*>& among);

}  // namespace varnel::test

// One test class per suite, named by the command line.
int RunPlatformTests(int argc, char** argv);
int RunMainWindowTests(int argc, char** argv);
int RunSettingsDialogTests(int argc, char** argv);
int RunPlayerTests(int argc, char** argv);
int RunCheckWindowTests(int argc, char** argv);
