// The platform layer: dialogs and their filters, the boxes (scripted and
// real), the default exception display, the help engine, fonts, the memo's
// lines and the media player control's buttons.
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include "GuiTestSupport.h"
#include "engine/NumberText.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/MediaPlayer.h"
#include "platform/Memo.h"
#include "platform/QtPrompts.h"

using namespace varnel::platform;
using varnel::test::Prompts;
using Kind = ScriptedPrompts::Kind;

Q_DECLARE_METATYPE(varnel::platform::TMPBtnType)

namespace {

// The names a file dialog offers in its current folder.
QStringList OfferedNames(QFileDialog& dialog) {
  auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (view == nullptr || view->model() == nullptr) return {};
  QStringList names;
  const QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
    const QModelIndex index = model->index(row, 0, view->rootIndex());
    if (model->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
  }
  names.sort();
  return names;
}

// Runs `check` on the modal box that `show` opens, then lets the box close.
template <typename Show, typename Check>
void WithModalBox(Show show, Check check) {
  QTimer::singleShot(0, [check] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    check(*box);
  });
  show();
}

}  // namespace

class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Prompts().Forget(); }

  void filterTextBecomesNameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("nameFilters");
    QTest::newRow("open dialog") << "ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES|*.MID|ALL FLES|*.*"
                                 << QStringList{"ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES (*.MID)", "ALL FLES (*)"};
    QTest::newRow("two patterns") << "MIDI|*.mid;*.rmi" << QStringList{"MIDI (*.mid *.rmi)"};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("description without pattern") << "MIDI" << QStringList{};
  }
  void filterTextBecomesNameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, nameFilters);
    QCOMPARE(NameFiltersFromFilter(filter), nameFilters);
  }

  void fileDialogMatchesPatternsWhateverTheCase() {
    QTemporaryDir dir;
    for (const char* name : {"song.mid", "LOUD.MID", "Mixed.Mid", "notes.txt"}) varnel::test::WriteBytes(dir.filePath(name), "x");
    FileDialogRequest request;
    request.title = QStringLiteral("OPENファイル名選択");
    request.nameFilters = NameFiltersFromFilter(QStringLiteral("ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES|*.MID|ALL FLES|*.*"));
    request.fileName = dir.filePath("song.mid");
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, nullptr);
    QCOMPARE(dialog->windowTitle(), request.title);
    QTRY_COMPARE(OfferedNames(*dialog), (QStringList{"LOUD.MID", "Mixed.Mid", "song.mid"}));
    dialog->selectNameFilter(request.nameFilters[1]);
    QTRY_COMPARE(OfferedNames(*dialog), (QStringList{"LOUD.MID", "Mixed.Mid", "notes.txt", "song.mid"}));
  }

  void saveDialogAddsItsDefaultExtension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("no extension") << "out" << "out.MID";
    QTest::newRow("own extension") << "out.mid" << "out.mid";
  }
  void saveDialogAddsItsDefaultExtension() {
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.defaultSuffix = QStringLiteral("MID");
    request.fileName = dir.filePath("placeholder");
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, nullptr);
    QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    dialog->selectFile(typed);
    static_cast<QDialog*>(dialog.get())->accept();  // as the dialog's Save button does
    QCOMPARE(dialog->selectedFiles(), QStringList{dir.filePath(chosen)});
  }

  void fileDialogKeepsItsNameWhenCancelled() {
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("OPENファイル名選択");
    Prompts().QueueFileChoice(QStringLiteral("/music/a.mid"));
    Prompts().QueueFileCancel();
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FileName, QStringLiteral("/music/a.mid"));
    QVERIFY(!dialog.Execute());
    QCOMPARE(dialog.FileName, QStringLiteral("/music/a.mid"));
    const auto shown = Prompts().ShownOfKind(Kind::FileDialog);
    QCOMPARE(shown[0].fileRequest.fileName, QString());
    QCOMPARE(shown[1].fileRequest.fileName, QStringLiteral("/music/a.mid"));
    QCOMPARE(shown[1].caption, QStringLiteral("OPENファイル名選択"));
  }

  void fileExistsOnlyForFiles() {
    QTemporaryDir dir;
    varnel::test::WriteBytes(dir.filePath("here.mid"), "x");
    QVERIFY(FileExists(dir.filePath("here.mid")));
    QVERIFY(!FileExists(dir.filePath("missing.mid")));
    QVERIFY(!FileExists(dir.path()));
    QVERIFY(!FileExists(QString()));
  }

  void messageBoxesAreCaptionedWithTheTitle() {
    ShowMessage(QStringLiteral("ファイルをOPENできません"));
    Prompts().QueueAnswer(true);
    Prompts().QueueAnswer(false);
    QVERIFY(Application->MessageBox(QStringLiteral("上書きしますか？"), QStringLiteral("確認")));
    QVERIFY(!Application->MessageBox(QStringLiteral("上書きしますか？"), QStringLiteral("確認")));
    const auto& shown = Prompts().ShownPrompts();
    QCOMPARE(shown.size(), size_t{3});
    QCOMPARE(shown[0].kind, Kind::Message);
    QCOMPARE(shown[0].caption, QStringLiteral("Varnel"));
    QCOMPARE(shown[1].kind, Kind::Question);
    QCOMPARE(shown[1].caption, QStringLiteral("確認"));
  }

  void exceptionFromAHandlerIsShownAndTheLoopGoesOn() {
    QPushButton button(QStringLiteral("変換"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
      ++clicks;
      throw varnel::ConversionError("設定の Ch3 の 傾き: 'x' は数値ではありません");
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);

    QCOMPARE(clicks, 2);
    const auto errors = Prompts().ShownOfKind(Kind::Error);
    QCOMPARE(errors.size(), size_t{2});
    QCOMPARE(errors[0].caption, QStringLiteral("Varnel"));
    QCOMPARE(errors[0].text, QStringLiteral("設定の Ch3 の 傾き: 'x' は数値ではありません"));
    QVERIFY(!button.isDown());
  }

  // The real boxes, as a user sees them.
  void realMessageBoxIsCentredAndCaptioned() {
    QtPrompts prompts;
    QString caption;
    QString text;
    QPoint offset;
    WithModalBox([&] { prompts.ShowMessage(QStringLiteral("Varnel"), QStringLiteral("SAVE失敗")); },
                 [&](QMessageBox& box) {
                   caption = box.windowTitle();
                   text = box.text();
                   offset = box.frameGeometry().center() - box.screen()->availableGeometry().center();
                   box.button(QMessageBox::Ok)->click();
                 });
    QCOMPARE(caption, QStringLiteral("Varnel"));
    QCOMPARE(text, QStringLiteral("SAVE失敗"));
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
  }

  void realQuestionReportsTheAnswer_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
  }
  void realQuestionReportsTheAnswer() {
    QFETCH(int, button);
    QFETCH(bool, yes);
    QtPrompts prompts;
    bool answer = !yes;
    WithModalBox([&] { answer = prompts.AskYesNo(QStringLiteral("確認"), QStringLiteral("上書きしますか？")); },
                 [button](QMessageBox& box) { box.button(QMessageBox::StandardButton(button))->click(); });
    QCOMPARE(answer, yes);
  }

  void helpDocumentIsFoundByTheHelpFilesBaseName() {
    QTemporaryDir beside;
    QTemporaryDir installed;
    varnel::test::WriteBytes(installed.filePath("Varnel.html"), "<html></html>");
    QCOMPARE(FindHelpDocument("Varnel.hlp", {beside.path(), installed.path()}), installed.filePath("Varnel.html"));
    varnel::test::WriteBytes(beside.filePath("Varnel.html"), "<html></html>");
    QCOMPARE(FindHelpDocument("Varnel.hlp", {beside.path(), installed.path()}), beside.filePath("Varnel.html"));
    QCOMPARE(FindHelpDocument(installed.filePath("Varnel.hlp"), {beside.path()}), installed.filePath("Varnel.html"));
    QCOMPARE(FindHelpDocument("Other.hlp", {beside.path(), installed.path()}), std::nullopt);
  }

  void missingHelpDocumentIsNamedInABox() {
    QTemporaryDir dir;
    Application->SetHelpFile(dir.filePath("Nothing.hlp"));
    Application->HelpCommand(HELP_CONTENTS, 0);
    Application->SetHelpFile(QStringLiteral("Varnel.hlp"));
    const auto& shown = Prompts().ShownPrompts();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].kind, Kind::Message);
    QVERIFY2(shown[0].text.contains("Nothing.html"), qPrintable(shown[0].text));
  }

  void realHelpWindowShowsTheDocument() {
    QTemporaryDir dir;
    varnel::test::WriteBytes(dir.filePath("Varnel.html"), "<html><body><h1>目次</h1></body></html>");
    QtPrompts prompts;
    prompts.ShowHelp(dir.filePath("Varnel.html"));
    QVERIFY(prompts.HelpWindow()->isVisible());
    QCOMPARE(prompts.HelpWindow()->toPlainText().trimmed(), QStringLiteral("目次"));
    QVERIFY(!prompts.HelpWindow()->testAttribute(Qt::WA_QuitOnClose));
  }

  void japaneseFormFontsResolveToFontsWithTheGlyphs_data() {
    QTest::addColumn<QString>("family");
    QTest::newRow("proportional") << kProportionalGothic;
    QTest::newRow("fixed") << kFixedGothic;
  }
  void japaneseFormFontsResolveToFontsWithTheGlyphs() {
    QFETCH(QString, family);
    const QFont font = FormFont(family, 12);
    QCOMPARE(QFontInfo(font).pixelSize(), 12);
    const QString resolved = QFontInfo(font).family();
    const QStringList japanese = {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "Noto Sans Mono CJK JP", "VL PGothic",
                                  "VL Gothic"};
    QVERIFY2(japanese.contains(resolved), qPrintable(resolved));
    const QRawFont raw = QRawFont::fromFont(font);
    for (QChar c : QStringLiteral("ファイル選択設定変換演奏終了ｽﾀﾝﾀﾞｰﾄﾞ上書きしますか？")) {
      QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
    }
  }

  void memoKeepsEveryLine_data() {
    QTest::addColumn<QStringList>("added");
    QTest::newRow("one empty line") << QStringList{""};
    QTest::newRow("empty then a path") << QStringList{"", "/music/a.mid"};
    QTest::newRow("log lines") << QStringList{"ch 0設定＝1.00,60.00,0", "終了"};
  }
  void memoKeepsEveryLine() {
    QFETCH(QStringList, added);
    TMemo memo;
    for (const QString& line : added) memo.AddLine(line);
    QCOMPARE(memo.Lines(), added);
    memo.clear();
    QCOMPARE(memo.Lines(), QStringList());
  }

  void memoEndsATypedLineBeforeAddingOne() {
    TMemo memo;
    memo.setPlainText(QStringLiteral("typed"));
    memo.AddLine(QStringLiteral("added"));
    QCOMPARE(memo.Lines(), (QStringList{"typed", "added"}));
  }

  void mediaPlayerShowsItsVisibleButtonsSideBySide() {
    TMediaPlayer player;
    player.resize(85, 20);
    player.SetVisibleButtons({TMPBtnType::btPlay, TMPBtnType::btPause, TMPBtnType::btStop});
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));
    QCOMPARE(player.Button(TMPBtnType::btPlay)->geometry(), QRect(0, 0, 28, 20));
    QCOMPARE(player.Button(TMPBtnType::btPause)->geometry(), QRect(28, 0, 28, 20));
    QCOMPARE(player.Button(TMPBtnType::btStop)->geometry(), QRect(56, 0, 29, 20));
    for (TMPBtnType hidden : {TMPBtnType::btNext, TMPBtnType::btPrev, TMPBtnType::btStep, TMPBtnType::btBack,
                              TMPBtnType::btRecord, TMPBtnType::btEject}) {
      QVERIFY(!player.Button(hidden)->isVisible());
    }
  }

  void mediaPlayerEnablesButtonsOnlyWithoutAutoEnable() {
    TMediaPlayer player;
    QVERIFY(player.AutoEnable());
    // No device is open, so automatic enabling keeps every button off.
    for (int i = 0; i < kMediaButtonCount; ++i) QVERIFY(!player.Button(TMPBtnType(i))->isEnabled());
    player.SetAutoEnable(false);
    player.SetEnabledButtons({TMPBtnType::btPlay, TMPBtnType::btStop});
    QVERIFY(player.Button(TMPBtnType::btPlay)->isEnabled());
    QVERIFY(!player.Button(TMPBtnType::btPause)->isEnabled());
    QVERIFY(player.Button(TMPBtnType::btStop)->isEnabled());
  }

  void mediaPlayerReportsThePressedButton() {
    TMediaPlayer player;
    player.SetAutoEnable(false);
    std::vector<TMPBtnType> pressed;
    QObject::connect(&player, &TMediaPlayer::Click, [&](TMPBtnType button, bool& doDefault) {
      pressed.push_back(button);
      QVERIFY(doDefault);
    });
    player.Button(TMPBtnType::btStop)->click();
    player.Button(TMPBtnType::btPlay)->click();
    QCOMPARE(pressed, (std::vector<TMPBtnType>{TMPBtnType::btStop, TMPBtnType::btPlay}));
  }
};

int RunPlatformTests(int argc, char** argv) {
  PlatformTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PlatformTest.moc"
