// The platform layer: dialogs and their filters, the boxes (scripted and
// real), the default exception display, the help engine, fonts, the memo's
// lines and the media player control on its sequencer.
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
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "GuiTestSupport.h"
#include "engine/NumberText.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/MediaPlayer.h"
#include "platform/Memo.h"
#include "platform/QtPrompts.h"
#include "platform/sequencer/SequencerMessages.h"
#include "SequencerTestSupport.h"

using namespace varnel::platform;
using varnel::test::Prompts;
using varnel::test::WithModalBox;
using Kind = ScriptedPrompts::Kind;

Q_DECLARE_METATYPE(varnel::platform::TMPBtnType)

namespace {

// The names a file dialog offers in its current folder.
QStringList OfferedNames(QFileDialog& dialog) {
  auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
  if (view == nullptr || view->model() == nullptr) return {};
  QStringList names;
  const QAbstractItemModel* model = view->model();
  // The file model is a tree, so rows are counted and indexed under the view's root index, which
  // stands for the current folder. Without it the rows would come from the top of the file system.
  for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
    const QModelIndex index = model->index(row, 0, view->rootIndex());
    // Disabled rows can be seen but not picked, so they do not count as offered.
    if (model->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
  }
  // The order no longer depends on how the view sorts. This sort is case-sensitive, which puts
  // "LOUD.MID" and "Mixed.Mid" before "song.mid"; expected lists must be written in that order.
  names.sort();
  return names;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name without that ending runs once for each row. The one object serves the
// whole run, so dir_ and the files in it carry over from test to test.
class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and each data row. The scripted prompts are
  // shared by the whole program, so checks that count boxes or read them by index rely on starting
  // from an empty record.
  void init() { Prompts().Forget(); }

  // The filter text alternates descriptions and patterns, separated by bars. Each pair becomes one
  // Qt name filter: semicolons between patterns turn into spaces, and "*.*" turns into "*", which
  // in Qt also matches names without a dot. A description with no pattern after it yields no
  // filter.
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
    // An absolute name also picks the folder the dialog opens in, so the list shows the files just
    // written.
    request.fileName = dir.filePath("song.mid");
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, nullptr);
    QCOMPARE(dialog->windowTitle(), request.title);
    // Qt's file model reads the folder in the background, so the names may arrive after the dialog
    // is created; the comparison is retried until they do. The pattern is "*.MID", yet the
    // lower-case and mixed-case names must be offered too, while notes.txt must not.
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
    // The placeholder file is never written; its path sets the folder against which the typed name
    // is resolved.
    request.fileName = dir.filePath("placeholder");
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, nullptr);
    // With this option set, Qt's dialog does not ask about replacing an existing file itself, so a
    // caller that wants the question has to put it.
    QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    dialog->selectFile(typed);
    // QFileDialog declares accept() protected, while QDialog has it public. The call is virtual,
    // so going through the base class still runs the file dialog's own version.
    static_cast<QDialog*>(dialog.get())->accept();  // as the dialog's Save button does
    // The suffix is added to a name that has none: "out" becomes "out.MID". "out.mid" already has
    // one and keeps its spelling.
    QCOMPARE(dialog->selectedFiles(), QStringList{dir.filePath(chosen)});
  }

  void fileDialogKeepsItsNameWhenCancelled() {
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("OPENファイル名選択");
    // Queued replies are used up in order: the first Execute() gets the path, the second gets the
    // cancel.
    Prompts().QueueFileChoice(QStringLiteral("/music/a.mid"));
    Prompts().QueueFileCancel();
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FileName, QStringLiteral("/music/a.mid"));
    QVERIFY(!dialog.Execute());
    QCOMPARE(dialog.FileName, QStringLiteral("/music/a.mid"));
    const auto shown = Prompts().ShownOfKind(Kind::FileDialog);
    // The recorded requests show what each dialog started from: nothing the first time, then the
    // name chosen before. The cancel must leave FileName alone for the next dialog to start from
    // it as well.
    QCOMPARE(shown[0].fileRequest.fileName, QString());
    QCOMPARE(shown[1].fileRequest.fileName, QStringLiteral("/music/a.mid"));
    QCOMPARE(shown[1].caption, QStringLiteral("OPENファイル名選択"));
  }

  void fileExistsOnlyForFiles() {
    QTemporaryDir dir;
    varnel::test::WriteBytes(dir.filePath("here.mid"), "x");
    QVERIFY(FileExists(dir.filePath("here.mid")));
    QVERIFY(!FileExists(dir.filePath("missing.mid")));
    // The folder does exist on disk, so a plain test for existence would answer true here.
    QVERIFY(!FileExists(dir.path()));
    QVERIFY(!FileExists(QString()));
  }

  void messageBoxesAreCaptionedWithTheTitle() {
    ShowMessage(QStringLiteral("ファイルをOPENできません"));
    // The two answers are meant for the two questions below, in this order. ShowMessage runs
    // before they are queued and so cannot use one up.
    Prompts().QueueAnswer(true);
    Prompts().QueueAnswer(false);
    QVERIFY(Application->MessageBox(QStringLiteral("上書きしますか？"), QStringLiteral("確認")));
    QVERIFY(!Application->MessageBox(QStringLiteral("上書きしますか？"), QStringLiteral("確認")));
    const auto& shown = Prompts().ShownPrompts();
    QCOMPARE(shown.size(), size_t{3});
    QCOMPARE(shown[0].kind, Kind::Message);
    // ShowMessage takes no caption and falls back to the application's title, whereas MessageBox
    // shows the caption it is given.
    QCOMPARE(shown[0].caption, QStringLiteral("Varnel"));
    QCOMPARE(shown[1].kind, Kind::Question);
    QCOMPARE(shown[1].caption, QStringLiteral("確認"));
  }

  // A guarded handler's exception ends the handler, not the program: it is
  // shown in the box captioned with the title, and the loop goes on.
  void exceptionFromAGuardedHandlerIsShownAndTheLoopGoesOn() {
    QPushButton button(QStringLiteral("変換"));
    int clicks = 0;
    // Starts as true so that the false checked at the end can only have come from RunHandler,
    // which reports that the handler did not finish.
    bool ranToItsEnd = true;
    QObject::connect(&button, &QPushButton::clicked, [&] {
      // Qt does not support exceptions that leave a slot and pass through its event code, so
      // RunHandler has to catch inside the slot. The second click below shows that the button
      // still delivers signals after the first throw.
      ranToItsEnd = RunHandler([&] {
        ++clicks;
        throw varnel::ConversionError("設定の Ch3 の 傾き: 'x' は数値ではありません");
      });
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    bool timerRan = false;
    // A zero timer fires when the event loop next runs, so its flag shows that the loop still
    // handles events after two failed handlers.
    QTimer::singleShot(0, [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);

    QCOMPARE(clicks, 2);
    QVERIFY(!ranToItsEnd);
    const auto errors = Prompts().ShownOfKind(Kind::Error);
    QCOMPARE(errors.size(), size_t{2});
    QCOMPARE(errors[0].caption, QStringLiteral("Varnel"));
    QCOMPARE(errors[0].text, QStringLiteral("設定の Ch3 の 傾き: 'x' は数値ではありません"));
    // A button left pressed would mean the exception had cut short Qt's own handling of the mouse
    // release.
    QVERIFY(!button.isDown());
  }

  // The number selects what the handler throws: 0 nothing, 1 a std::exception whose text is shown,
  // 2 an int, which carries no text and so gets a fixed message. An empty expected text means that
  // no box may appear.
  void guardedMemberHandlerShowsWhatItRaises_data() {
    QTest::addColumn<int>("raise");
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << 0 << QString();
    QTest::newRow("a std::exception") << 1 << QStringLiteral("SAVE失敗");
    QTest::newRow("something else") << 2 << QStringLiteral("不明なエラーが発生しました");
  }
  void guardedMemberHandlerShowsWhatItRaises() {
    QFETCH(int, raise);
    QFETCH(QString, shown);
    struct Raiser {
      int handled = 0;
      void Handle(int what) {
        ++handled;
        if (what == 1) throw std::runtime_error("SAVE失敗");
        if (what == 2) throw 42;
      }
    } raiser;
    // Guarded binds the object and its member function into a callable that takes the member's
    // argument. The handled count confirms that the handler ran once, including in the row where
    // nothing is thrown and no box could prove it.
    Guarded(&raiser, &Raiser::Handle)(raise);
    QCOMPARE(raiser.handled, 1);
    const auto errors = Prompts().ShownOfKind(Kind::Error);
    QCOMPARE(errors.size(), size_t{shown.isEmpty() ? 0u : 1u});
    if (!shown.isEmpty()) QCOMPARE(errors[0].text, shown);
  }

  // The real boxes, as a user sees them.
  void realMessageBoxIsCentredAndCaptioned() {
    QtPrompts prompts;
    QString caption;
    QString text;
    QPoint offset;
    // ShowMessage blocks until its box is closed, so the second callback has to work on the box
    // while the first is still waiting. The values are copied out and compared afterwards, because
    // a failing QCOMPARE returns from the lambda at once and would skip the click that closes the
    // box.
    WithModalBox([&] { prompts.ShowMessage(QStringLiteral("Varnel"), QStringLiteral("SAVE失敗")); },
                 [&](QMessageBox& box) {
                   caption = box.windowTitle();
                   text = box.text();
                   offset = box.frameGeometry().center() - box.screen()->availableGeometry().center();
                   box.button(QMessageBox::Ok)->click();
                 });
    QCOMPARE(caption, QStringLiteral("Varnel"));
    QCOMPARE(text, QStringLiteral("SAVE失敗"));
    // Two pixels of slack, counted as horizontal plus vertical distance, allow for halves lost
    // when the centres are rounded to whole pixels.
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
    // Starts as the opposite of the expected answer, so the test fails if AskYesNo gives no
    // result.
    bool answer = !yes;
    WithModalBox([&] { answer = prompts.AskYesNo(QStringLiteral("確認"), QStringLiteral("上書きしますか？")); },
                 [button](QMessageBox& box) { box.button(QMessageBox::StandardButton(button))->click(); });
    QCOMPARE(answer, yes);
  }

  void helpDocumentIsFoundByTheHelpFilesBaseName() {
    QTemporaryDir beside;
    QTemporaryDir installed;
    varnel::test::WriteBytes(installed.filePath("Varnel.html"), "<html></html>");
    // The ".hlp" name is looked up as ".html" in the given folders in turn. Here the first folder
    // is still empty, so the second one supplies the document; once both hold a copy, the earlier
    // folder wins.
    QCOMPARE(FindHelpDocument("Varnel.hlp", {beside.path(), installed.path()}), installed.filePath("Varnel.html"));
    varnel::test::WriteBytes(beside.filePath("Varnel.html"), "<html></html>");
    QCOMPARE(FindHelpDocument("Varnel.hlp", {beside.path(), installed.path()}), beside.filePath("Varnel.html"));
    // By now the listed folder has a Varnel.html too, yet the result is the one next to the help
    // file's own path. A name that carries a folder is therefore looked up there before the list.
    QCOMPARE(FindHelpDocument(installed.filePath("Varnel.hlp"), {beside.path()}), installed.filePath("Varnel.html"));
    QCOMPARE(FindHelpDocument("Other.hlp", {beside.path(), installed.path()}), std::nullopt);
  }

  void missingHelpDocumentIsNamedInABox() {
    QTemporaryDir dir;
    Application->SetHelpFile(dir.filePath("Nothing.hlp"));
    Application->HelpCommand(HELP_CONTENTS, 0);
    // Application is shared with the other tests, so the usual help file is put back before the
    // checks, since a failing check returns from the function.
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
    // Qt leaves windows without this attribute out of account when it decides whether the last
    // window has closed, so an open help window does not keep the program running.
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
    // QFontInfo describes the font that was actually matched, not the one asked for. The test
    // therefore depends on the machine: one of the families listed below has to be installed.
    const QString resolved = QFontInfo(font).family();
    const QStringList japanese = {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "Noto Sans Mono CJK JP", "VL PGothic",
                                  "VL Gothic"};
    QVERIFY2(japanese.contains(resolved), qPrintable(resolved));
    // A raw font stands for a single font file, without the substitutes Qt would mix in when
    // drawing. A missing character therefore shows up here even if the screen would look right.
    // The sample mixes kanji, full-width and half-width kana.
    const QRawFont raw = QRawFont::fromFont(font);
    for (QChar c : QStringLiteral("ファイル選択設定変換演奏終了ｽﾀﾝﾀﾞｰﾄﾞ上書きしますか？")) {
      QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
    }
  }

  // An empty line counts as a line: adding "" must give a list with one empty string, while a
  // cleared memo gives an empty list. The two are easy to confuse, because a Qt text document
  // keeps one block even when it holds no text.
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
    // The typed text has no line end, so AddLine must begin a new line first; otherwise the result
    // would be the single line "typedadded".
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
    // The width of 85 does not divide evenly by three. The edges fall at 0, 28, 56 and 85, so the
    // widths are 28, 28 and 29 and the spare pixel goes to the last button, leaving no gap on the
    // right.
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
    // With automatic enabling off, the buttons follow the enabled set directly, even though there
    // is still no device for them to act on.
    player.SetAutoEnable(false);
    player.SetEnabledButtons({TMPBtnType::btPlay, TMPBtnType::btStop});
    QVERIFY(player.Button(TMPBtnType::btPlay)->isEnabled());
    QVERIFY(!player.Button(TMPBtnType::btPause)->isEnabled());
    QVERIFY(player.Button(TMPBtnType::btStop)->isEnabled());
  }

  // Each step acts on the device; then the mode and the buttons that can be
  // pressed are as the row says, among those the program enables.
  void mediaPlayerButtonsFollowTheDevicesMode() {
    using enum TMPBtnType;
    TMediaPlayer player;
    // btStep and btBack are enabled here but appear in none of the rows below, so they have to
    // stay off in each of these modes.
    player.SetEnabledButtons({btPlay, btPause, btStop, btNext, btPrev, btStep, btBack});
    player.FileName = WriteArpeggio();
    // The rows share one player and each starts from the mode the previous one left, so their
    // order matters. Separate data rows would run the whole function again with a new player each
    // time.
    const struct {
      const char* step;
      std::function<void()> act;
      TMPModes mode;
      TButtonSet usable;
    } steps[] = {
        {"open", [&] { player.Open(); }, TMPModes::mpStopped, {btPlay, btNext, btPrev}},
        {"play", [&] { player.Play(); }, TMPModes::mpPlaying, {btPause, btStop, btNext, btPrev}},
        {"pause", [&] { player.Pause(); }, TMPModes::mpPaused, {btPlay, btPause, btStop, btNext, btPrev}},
        {"pause again resumes", [&] { player.Pause(); }, TMPModes::mpPlaying, {btPause, btStop, btNext, btPrev}},
        {"stop", [&] { player.Stop(); }, TMPModes::mpStopped, {btPlay, btNext, btPrev}},
        {"play from a pause",
         [&] {
           // The row before left the device stopped, so this plays, pauses, and then uses Play
           // rather than a second Pause to resume.
           player.Play();
           player.Pause();
           player.Play();
         },
         TMPModes::mpPlaying,
         {btPause, btStop, btNext, btPrev}},
        {"next: the end", [&] { player.Next(); }, TMPModes::mpStopped, {btPlay, btNext, btPrev}},
        {"close", [&] { player.Close(); }, TMPModes::mpNotReady, {}},
    };
    for (const auto& step : steps) {
      step.act();
      QVERIFY2(player.Mode() == step.mode, step.step);
      QVERIFY2(player.UsableButtons() == step.usable, step.step);
      // Checks the button widgets against the same set, over all button types, so a button that
      // should be off but is still enabled fails as well.
      for (int i = 0; i < kMediaButtonCount; ++i) {
        const auto button = TMPBtnType(i);
        QVERIFY2(player.Button(button)->isEnabled() == step.usable.Contains(button), step.step);
      }
    }
  }

  // The handler sees the device as it was before the button's action, and
  // can keep the action from happening.
  void mediaPlayerReportsThePressedButtonBeforeItsAction() {
    TMediaPlayer player;
    player.FileName = WriteArpeggio();
    player.Open();
    std::vector<std::pair<TMPBtnType, TMPModes>> seen;
    bool allowAction = true;
    // The handler gets the flag by reference and the player reads it after the signal returns, so
    // the connection has to be a direct one. The flag arrives as true, and setting it to false
    // cancels the action.
    QObject::connect(&player, &TMediaPlayer::Click, [&](TMPBtnType button, bool& doDefault) {
      QVERIFY(doDefault);
      seen.emplace_back(button, player.Mode());
      doDefault = allowAction;
    });

    player.Button(TMPBtnType::btPlay)->click();
    QCOMPARE(player.Mode(), TMPModes::mpPlaying);
    // The press of Stop is still reported, but the device keeps playing.
    allowAction = false;
    player.Button(TMPBtnType::btStop)->click();
    QCOMPARE(player.Mode(), TMPModes::mpPlaying);
    allowAction = true;
    player.Button(TMPBtnType::btPause)->click();
    QCOMPARE(player.Mode(), TMPModes::mpPaused);

    const std::vector<std::pair<TMPBtnType, TMPModes>> expected = {{TMPBtnType::btPlay, TMPModes::mpStopped},
                                                                   {TMPBtnType::btStop, TMPModes::mpPlaying},
                                                                   {TMPBtnType::btPause, TMPModes::mpPlaying}};
    // click() does nothing on a disabled button, so three entries also show that each button was
    // enabled when pressed. Each mode is the one before the action: Play was reported while
    // stopped, Pause while playing.
    QVERIFY(seen == expected);
  }

  void mediaPlayerPlayAtTheEndStartsOverWithAutoRewind_data() {
    QTest::addColumn<bool>("autoRewind");
    QTest::addColumn<int>("position");
    QTest::addColumn<TMPModes>("mode");
    QTest::newRow("auto rewind (the default)") << true << 0 << TMPModes::mpPlaying;
    QTest::newRow("no auto rewind") << false << varnel::test::kArpeggioLength << TMPModes::mpStopped;
  }
  void mediaPlayerPlayAtTheEndStartsOverWithAutoRewind() {
    QFETCH(bool, autoRewind);
    QFETCH(int, position);
    QFETCH(TMPModes, mode);
    TMediaPlayer player;
    QVERIFY(player.AutoRewind);
    player.AutoRewind = autoRewind;
    player.FileName = WriteArpeggio();
    player.Open();
    // Moves to the very end, where there is nothing left to play. Play then either goes back to 0
    // and starts, or stays at the end, stopped.
    player.SetPosition(player.Length());

    player.Play();
    // Read before any sound is rendered below, so a piece that has started over still stands at
    // exactly 0.
    QCOMPARE(player.Position(), position);
    QCOMPARE(player.Mode(), mode);
    // Takes the loudest level in a quarter of a second from the device, which shows that the
    // reported mode matches what is heard: sound after a rewind, silence without one.
    const float loudest = varnel::test::RenderSeconds(player.Device(), 0.25);
    QCOMPARE(loudest > varnel::test::kAudible, autoRewind);
  }

  void mediaPlayerOpensTheFileWithItsLength() {
    TMediaPlayer player;
    player.FileName = WriteArpeggio();
    player.Open();
    QVERIFY(player.DeviceOpen());
    QCOMPARE(player.Length(), varnel::test::kArpeggioLength);
    QCOMPARE(player.Position(), 0);
    player.SetPosition(200);
    QCOMPARE(player.Position(), 200);
    player.Rewind();
    QCOMPARE(player.Position(), 0);
  }

  void mediaPlayerFailedOpenLeavesNoDeviceOpen() {
    TMediaPlayer player;
    player.FileName = WriteArpeggio();
    player.Open();
    player.Play();
    // The first file is open and playing when the second Open fails. The failure must not leave
    // that earlier device running: the player ends with no device, no mode and no usable buttons.
    player.FileName = dir_.filePath("missing.mid");
    try {
      player.Open();
      QFAIL("no DeviceError");
    } catch (const varnel::DeviceError& error) {
      QVERIFY2(QString::fromUtf8(error.what()).contains(player.FileName), error.what());
    }
    QVERIFY(!player.DeviceOpen());
    QCOMPARE(player.Mode(), TMPModes::mpNotReady);
    QCOMPARE(player.UsableButtons(), TButtonSet());
  }

  void mediaPlayerCommandsNeedAnOpenDevice() {
    TMediaPlayer player;
    // Reading Length or Position needs a device just as the commands do; they throw instead of
    // returning 0, which could pass for a real value.
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"Play", [&] { player.Play(); }},
        {"Pause", [&] { player.Pause(); }},
        {"Stop", [&] { player.Stop(); }},
        {"Rewind", [&] { player.Rewind(); }},
        {"Next", [&] { player.Next(); }},
        {"Previous", [&] { player.Previous(); }},
        {"Length", [&] { player.Length(); }},
        {"Position", [&] { player.Position(); }},
        {"SetPosition", [&] { player.SetPosition(5); }},
    };
    for (const auto& [name, command] : commands) {
      try {
        command();
        QFAIL(name);
      } catch (const varnel::DeviceError& error) {
        QCOMPARE(error.what(), varnel::text::kDeviceNotOpen);
      }
    }
    player.Close();  // closing without a device does nothing
    QVERIFY(!player.DeviceOpen());
  }

  // A device error from a button or a guarded timer ends that handler and
  // shows its message in the box captioned with the title; the loop goes on.
  void deviceErrorsAreShownByTheExceptionDisplay() {
    TMediaPlayer player;
    player.resize(85, 20);
    // Automatic enabling would keep Play disabled while no device is open, and the click below
    // would be ignored instead of causing the error.
    player.SetAutoEnable(false);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));

    QTest::mouseClick(player.Button(TMPBtnType::btPlay), Qt::LeftButton);
    bool timerRan = false;
    QTimer::singleShot(0, [&] {
      timerRan = true;
      RunHandler([&] { player.Position(); });
    });
    // The timer has to fire before the file is opened. Position() would succeed on an open device,
    // and the second of the three expected errors would be lost.
    QTRY_VERIFY(timerRan);
    player.FileName = WriteArpeggio();
    player.Open();
    // Eject has to be on show to receive a mouse click. The device is open by now, so this third
    // error is about a command the device does not support, not about a missing device.
    player.SetVisibleButtons(TButtonSet::All());
    QTest::mouseClick(player.Button(TMPBtnType::btEject), Qt::LeftButton);

    const auto errors = Prompts().ShownOfKind(Kind::Error);
    QCOMPARE(errors.size(), size_t{3});
    const QString notOpen = QString::fromUtf8(varnel::text::kDeviceNotOpen);
    const QStringList texts = {errors[0].text, errors[1].text, errors[2].text};
    QCOMPARE(texts, (QStringList{notOpen, notOpen, QString::fromUtf8(varnel::text::kCommandUnsupported)}));
    for (const auto& error : errors) QCOMPARE(error.caption, QStringLiteral("Varnel"));
  }

 private:
  // Writes the file anew under the same name for each caller, so no test depends on another having
  // run first.
  QString WriteArpeggio() {
    const QString path = dir_.filePath("arpeggio.mid");
    varnel::test::WriteBytes(path, varnel::test::AsQByteArray(varnel::test::ArpeggioFile()));
    return path;
  }

  // Deletes the folder and its files when the test object is destroyed, at the end of
  // RunPlatformTests.
  QTemporaryDir dir_;
};

// The tests create widgets, and qExec does not create an application object, so the caller must
// have one in place. The result is 0 if the tests passed, otherwise it reflects the number of
// failures.
int RunPlatformTests(int argc, char** argv) {
  PlatformTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PlatformTest.moc"
