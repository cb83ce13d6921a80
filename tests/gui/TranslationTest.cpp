// Qt's own texts (standard buttons, the file dialogs) are Japanese whatever
// the system's language: ctest runs this suite under LANG=C and under
// LANG=ja_JP.UTF-8. Without Qt's translations the program keeps Qt's English.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "GuiTestSupport.h"
#include "platform/Application.h"
#include "platform/QtPrompts.h"

using namespace varnel::platform;
using varnel::test::WithModalBox;

namespace {

// The Yes button's text of the program's overwrite question, as shown.
QString QuestionYesText() {
  QtPrompts prompts;
  QString text;
  WithModalBox([&] { prompts.AskYesNo(QStringLiteral("確認"), QStringLiteral("上書きしますか？")); },
               [&](QMessageBox& box) {
                 text = box.button(QMessageBox::Yes)->text();
                 box.button(QMessageBox::No)->click();
               });
  return text;
}

}  // namespace

class TranslationTest : public QObject {
  Q_OBJECT

 private slots:
  // The suite runs in the language that ctest gave it.
  void systemLanguageIsTheOneGiven() {
    const bool japanese = qEnvironmentVariable("LANG").startsWith(QStringLiteral("ja"));
    qInfo("LANG=%s, system locale %s", qgetenv("LANG").constData(), qPrintable(QLocale::system().name()));
    QCOMPARE(QLocale::system().language() == QLocale::Japanese, japanese);
  }

  void questionBoxSaysYesInJapanese() { QCOMPARE(QuestionYesText(), QStringLiteral("はい(&Y)")); }

  void openDialogSpeaksJapanese() {
    FileDialogRequest request;
    request.title = QStringLiteral("OPENファイル名選択");
    const std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, nullptr);
    // "Look in:" and "Cancel" in Qt's English.
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(), QStringLiteral("アドレス:"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
  }

  void withoutTranslationsQtsEnglishStays() {
    QTemporaryDir empty;
    QVERIFY(!Application->LoadQtTranslations(empty.path()));
    QCOMPARE(QuestionYesText(), QStringLiteral("&Yes"));
    QVERIFY(Application->LoadQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCOMPARE(QuestionYesText(), QStringLiteral("はい(&Y)"));
  }
};

int RunTranslationTests(int argc, char** argv) {
  TranslationTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "TranslationTest.moc"
