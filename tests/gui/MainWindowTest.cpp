// The main window: layout, menu, choosing the input file (with the dialog,
// from the command line, by a drop), the conversion through the window's own
// controls and prompts, the exception display, the help command, the tab
// order and the keys.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "GuiTestSupport.h"
#include "TestSupport.h"
#include "engine/Messages.h"
#include "platform/Application.h"
#include "ui/BatchMenu.h"
#include "ui/BatchWindow.h"
#include "ui/PresetMenu.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using varnel::platform::ScriptedPrompts;
using varnel::test::Forms;
using varnel::test::Prompts;
using varnel::test::DefaultSettingsLines;
using varnel::test::MenuTexts;
using Kind = ScriptedPrompts::Kind;

namespace {

// A format 0 file with one track: a note-on and a note-off of note 60 (3C)
// on channel index 0, then the end of the track.
const QByteArray kOneNoteFile = varnel::test::AsQByteArray(varnel::test::OneNoteSong());

// The one-note file with its note-off in running status.
const QByteArray kRunningStatusFile = varnel::test::AsQByteArray(varnel::test::Smf({varnel::test::Track({
    0x00, 0x90, 0x3C, 0x40,  // note-on ch0, note 60, velocity 64
    0x60, 0x3C, 0x00,        // running status: note-on, note 60, velocity 0
    0x00, 0xFF, 0x2F, 0x00,  // end of track
})}));

// A track whose first event leaves out its status: no status to run on,
// whatever the option.
const QByteArray kRunningStatusFirstFile = varnel::test::AsQByteArray(varnel::test::Smf({varnel::test::Track({
    0x00, 0x3C, 0x40,        // data bytes where the status belongs
    0x00, 0xFF, 0x2F, 0x00,  // end of track
})}));

}  // namespace

// Each test works on the fresh pair of forms made by the inherited init(). Answers are queued
// before the command that asks for them, because the prompts take them while the command runs, and
// the inherited cleanup() fails a test that leaves one unused. Results are read from the log
// (Memo1), the status bar, the caption and the recorded prompts. dir_ belongs to the test object
// and not to one test function, so a file written by one test is still there for those that
// follow.
class MainWindowTest : public varnel::test::WindowTest {
  Q_OBJECT

 private slots:
  void controlsArePlacedAsDesigned_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Button1") << "Button1" << QRect(8, 8, 73, 25);
    QTest::newRow("Button2") << "Button2" << QRect(88, 8, 57, 25);
    QTest::newRow("Button3") << "Button3" << QRect(152, 8, 57, 25);
    QTest::newRow("Button4") << "Button4" << QRect(216, 8, 49, 25);
    QTest::newRow("Button5") << "Button5" << QRect(272, 8, 49, 25);
    QTest::newRow("MediaPlayer1") << "MediaPlayer1" << QRect(16, 40, 85, 20);
    QTest::newRow("ScrollBar1") << "ScrollBar1" << QRect(16, 64, 353, 17);
    QTest::newRow("Memo1") << "Memo1" << QRect(16, 88, 353, 241);
    QTest::newRow("Label1") << "Label1" << QRect(248, 336, 128, 12);
  }
  // QWidget::geometry() is relative to the parent, so the parent is checked first: the numbers
  // count from the top left of centralwidget, which lies under the menu bar. Label2 is not in the
  // table; windowHasFixedClientAreaAndCaption checks its place and a least width.
  void controlsArePlacedAsDesigned() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    auto* widget = form1_->findChild<QWidget*>(name);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget(), form1_->centralwidget);
    QCOMPARE(widget->geometry(), geometry);
  }

  // The window is shown before measuring, so that the menu bar and the status bar have their final
  // places. The menu bar's height is read and not written down, since it depends on style and
  // font.
  void windowHasFixedClientAreaAndCaption() {
    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1"));
    // The client area under the menu bar: 382 x 370 including the status bar.
    const int menuHeight = form1_->menuBar()->height();
    // The status bar closes the client area exactly: it starts at 351 and is 19 high, which makes
    // 370.
    QCOMPARE(form1_->size(), QSize(382, menuHeight + 370));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(form1_->minimumSize(), form1_->maximumSize());
    QCOMPARE(form1_->StatusBar1->geometry(), QRect(0, menuHeight + 351, 382, 19));
    QCOMPARE(form1_->Label2->pos(), QPoint(112, 40));
    // The label's width may grow with the font, so it has a lower bound here and no exact value.
    QVERIFY(form1_->Label2->width() >= 41);
  }

  // Besides the captions this holds the ranges and states the controls start with: the scroll bar
  // runs from 0 to 100, the timer is already running at 200 ms, and the log can be typed into.
  void captionsAreTheDesignedTexts() {
    QCOMPARE(form1_->Button1->text(), QStringLiteral("ファイル選択"));
    QCOMPARE(form1_->Button2->text(), QStringLiteral("設定"));
    QCOMPARE(form1_->Button3->text(), QStringLiteral("変換"));
    QCOMPARE(form1_->Button4->text(), QStringLiteral("演奏"));
    QCOMPARE(form1_->Button5->text(), QStringLiteral("OFF"));
    QCOMPARE(form1_->Label2->text(), QStringLiteral("play file"));
    QCOMPARE(form1_->ScrollBar1->minimum(), 0);
    QCOMPARE(form1_->ScrollBar1->maximum(), 100);
    QCOMPARE(form1_->Timer1.interval(), 200);
    QVERIFY(form1_->Timer1.isActive());
    QVERIFY(!form1_->Memo1->isReadOnly());
  }

  // MenuTexts gives a separator as "-", so the comparison covers the grouping of the items as well
  // as their order.
  void menuHasItsItemsInOrder() {
    const QList<QAction*> top = form1_->MainMenu1->actions();
    // Five titles fill the fixed-width window's menu bar; live play is inside ツール.
    QCOMPARE(top.size(), 5);
    QCOMPARE(top[0]->text(), QStringLiteral("ファイル(&F)"));
    QCOMPARE(top[1]->text(), QStringLiteral("表示(&V)"));
    QCOMPARE(top[2]->text(), QStringLiteral("プリセット(&P)"));
    QCOMPARE(top[3]->text(), QStringLiteral("ツール(&T)"));
    QCOMPARE(top.last()->text(), QStringLiteral("ヘルプ(&H)"));
    const QStringList file = {"開く(&O)...", "設定(&S)", "変換(&C)...", "-", "演奏(&P)...", "OFF(&F)...", "-", "終了(&X)"};
    QCOMPARE(MenuTexts(form1_->File1), file);
    // The two separators are told apart by identity, because their texts are equal: N2 is the
    // upper one, at index 3, and N1 the lower one, at index 6.
    QCOMPARE(form1_->File1->actions()[3], form1_->N2);
    QCOMPARE(form1_->File1->actions()[6], form1_->N1);
    QCOMPARE(MenuTexts(form1_->Help1), QStringList{"目次(&C)"});
    QCOMPARE(form1_->Contents1->shortcut(), QKeySequence(Qt::Key_F1));
  }

  // The window is not resizable: a title that did not fit would hide behind
  // the menu bar's » button.
  void everyMenuTitleFitsTheMenuBar() {
    // The menu bar lays out its titles for its real width, so the window has to be on screen
    // before their places are asked for.
    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    const QRect bar = form1_->MainMenu1->rect();
    for (QAction* title : form1_->MainMenu1->actions()) {
      const QRect shown = form1_->MainMenu1->actionGeometry(title);
      // A title that was moved behind the » button has an empty rectangle. The emptiness is tested
      // on its own, and the containment then catches a title that is cut off at the edge.
      QVERIFY2(!shown.isEmpty() && bar.contains(shown), qPrintable(title->text()));
    }
  }

  // A cancel still goes through the whole command: the empty name is logged, and the caption gets
  // its separator with nothing after it.
  void cancellingTheFirstChoiceLeavesAnEmptyInput() {
    Prompts().QueueFileCancel();
    QTest::mouseClick(form1_->Button1, Qt::LeftButton);

    QCOMPARE(QString::fromStdString(form1_->InputFileName()), QString());
    // This is one empty line, not an empty log: the cancelled choice has written the empty name.
    QCOMPARE(form1_->Memo1->Lines(), QStringList{QString()});
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - "));
    const auto dialogs = Prompts().ShownOfKind(Kind::FileDialog);
    QCOMPARE(dialogs.size(), size_t{1});
    const varnel::platform::FileDialogRequest& request = dialogs[0].fileRequest;
    QCOMPARE(request.kind, varnel::platform::FileDialogRequest::Kind::Open);
    QCOMPARE(request.title, QStringLiteral("OPENファイル名選択"));
    QCOMPARE(request.nameFilters, (QStringList{"ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES (*.MID)", "ALL FLES (*)"}));
  }

  // One choice is made with the button and the other with the menu item, so both are held to the
  // same behaviour and the same stored name. Neither file is written to disk: choosing works with
  // the name alone.
  void aSecondChoiceReplacesTheFirst() {
    const QString first = dir_.filePath("first.mid");
    const QString second = dir_.filePath("second.mid");
    Prompts().QueueFileChoice(first);
    Prompts().QueueFileChoice(second);
    form1_->Button1->click();
    form1_->Open1->trigger();

    QCOMPARE(QString::fromStdString(form1_->InputFileName()), second);
    // A new choice adds a line to the log and leaves the earlier ones.
    QCOMPARE(form1_->Memo1->Lines(), (QStringList{first, second}));
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - ") + second);
    // The dialog offers the name it holds.
    QCOMPARE(Prompts().ShownOfKind(Kind::FileDialog)[1].fileRequest.fileName, first);
  }

  // The second dialog is cancelled, so the name kept from the first is logged and used again.
  void cancellingALaterChoiceKeepsThePreviousFile() {
    const QString chosen = dir_.filePath("chosen.mid");
    Prompts().QueueFileChoice(chosen);
    Prompts().QueueFileCancel();
    form1_->Button1->click();
    form1_->Button1->click();
    QCOMPARE(QString::fromStdString(form1_->InputFileName()), chosen);
    // The name stands here twice: once for the choice and once for the cancel, which logs the name
    // still held.
    QCOMPARE(form1_->Memo1->Lines(), (QStringList{chosen, chosen}));
  }

  // ファイル選択 and 演奏 have dialogs of their own: a cancel in one never
  // picks up the other's file.
  void cancellingTheChoiceAfterPlayKeepsTheInputEmpty() {
    const QString played = dir_.filePath("played.mid");
    varnel::test::WriteBytes(played, kOneNoteFile);
    Prompts().QueueFileChoice(played);
    Prompts().QueueFileCancel();
    // 演奏 comes first, so that its dialog holds a file name by the time ファイル選択 is cancelled. Were
    // the two to share a dialog, the cancel would leave played.mid as the input.
    form1_->Button4->click();
    form1_->Button1->click();

    QCOMPARE(QString::fromStdString(form1_->InputFileName()), QString());
    // The first line comes from 演奏, which logs the file it plays; the empty second line comes from
    // the cancelled choice.
    QCOMPARE(form1_->Memo1->Lines(), (QStringList{played, QString()}));
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - "));
    QCOMPARE(Prompts().ShownOfKind(Kind::FileDialog)[1].fileRequest.fileName, QString());
  }

  // The same separation seen from the other side: an input is chosen first, and the dialog of 演奏
  // must open without a name and leave the input as it was.
  void playDoesNotOfferTheInputFile() {
    const QString input = dir_.filePath("input.mid");
    Prompts().QueueFileChoice(input);
    Prompts().QueueFileCancel();
    form1_->Button1->click();
    form1_->Button4->click();

    const auto dialogs = Prompts().ShownOfKind(Kind::FileDialog);
    // Index 1 is the dialog of 演奏; index 0 is the one that chose the input.
    QCOMPARE(dialogs[1].fileRequest.fileName, QString());
    QCOMPARE(dialogs[1].fileRequest.title, QStringLiteral("OPENファイル名選択"));
    QCOMPARE(dialogs[1].fileRequest.nameFilters, (QStringList{"ｽﾀﾝﾀﾞｰﾄﾞ MIDI FILES (*.MID)", "ALL FLES (*)"}));
    QCOMPARE(QString::fromStdString(form1_->InputFileName()), input);
  }

  // OpenStartFile has to leave the window as a choice in the dialog would: input name, log line
  // and caption. The file exists here, so nothing is to be reported when the window appears.
  void fileOnTheCommandLineIsChosenAsTheInput() {
    const QString song = dir_.filePath("song.mid");
    varnel::test::WriteBytes(song, kOneNoteFile);
    form1_->OpenStartFile(song);

    QCOMPARE(QString::fromStdString(form1_->InputFileName()), song);
    QCOMPARE(form1_->Memo1->Lines(), QStringList{song});
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - ") + song);
    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    // A report that waited for the window to be shown would come from the event loop, so pending
    // events are run before the prompts are counted.
    QCoreApplication::processEvents();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    // ファイル選択 offers it, as one it had chosen.
    Prompts().QueueFileCancel();
    form1_->Button1->click();
    QCOMPARE(Prompts().ShownOfKind(Kind::FileDialog)[0].fileRequest.fileName, song);
    // The cancelled dialog logs the name it kept, hence the same path a second time.
    QCOMPARE(form1_->Memo1->Lines(), (QStringList{song, song}));
  }

  // The name has to be resolved while OpenStartFile runs, against the folder that is current at
  // that moment.
  void relativeFileOnTheCommandLineIsMadeAbsolute() {
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    form1_->OpenStartFile(QStringLiteral("song.mid"));
    // The old folder is restored before the comparison, because a failing QCOMPARE returns from
    // the function and would leave the whole process in the temporary folder.
    QDir::setCurrent(previous);
    QCOMPARE(QString::fromStdString(form1_->InputFileName()), QDir(dir_.path()).absoluteFilePath("song.mid"));
  }

  // The name is taken over at once even though the file is missing; the message box waits for the
  // window, and comes a single time.
  void missingFileOnTheCommandLineIsReportedOnceTheWindowIsShown() {
    const QString missing = dir_.filePath("missing.mid");
    form1_->OpenStartFile(missing);
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - ") + missing);
    QCOMPARE(form1_->Memo1->Lines(), QStringList{missing});
    // With the window still hidden, running the event loop must not bring the box out.
    QCoreApplication::processEvents();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});

    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    // The box may come some turns of the event loop after the window is exposed, so the count is
    // retried until it is 1.
    QTRY_COMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& box = Prompts().ShownPrompts()[0];
    QCOMPARE(box.kind, Kind::Message);
    QCOMPARE(box.caption, QStringLiteral("Varnel"));
    QCOMPARE(box.text, QStringLiteral("ファイルをOPENできません"));

    // Hiding and showing again gives the window a second show event, which must not repeat the
    // report. The 50 ms wait leaves time for a late second box to turn up.
    form1_->hide();
    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    QTest::qWait(50);
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
  }

  // Dropped on the window or on its log, one local file is chosen as
  // ファイル選択 would choose it; nothing else changes anything.
  void droppedFileIsChosen_data() {
    QTest::addColumn<bool>("onTheLog");
    QTest::newRow("on the window") << false;
    QTest::newRow("on the log") << true;
  }
  void droppedFileIsChosen() {
    QFETCH(bool, onTheLog);
    const QString song = dir_.filePath("song.mid");
    varnel::test::WriteBytes(song, kOneNoteFile);
    // The log is a scroll area, whose viewport is the widget under the mouse, so the events go
    // there and not to Memo1 itself.
    QWidget* target = onTheLog ? form1_->Memo1->viewport() : static_cast<QWidget*>(form1_);
    // Qt delivers a drop to the widget under the mouse that takes drops.
    QVERIFY(target->acceptDrops());

    QVERIFY(varnel::test::DragAndDrop(target, {QUrl::fromLocalFile(song)}));

    QCOMPARE(QString::fromStdString(form1_->InputFileName()), song);
    // Exactly one line: had the editor also handled the drop itself, its own text would stand here
    // too.
    QCOMPARE(form1_->Memo1->Lines(), QStringList{song});
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - ") + song);
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
  }

  // Several MIDI files, or a folder, open the batch window (BatchWindowTest);
  // what opens nothing changes nothing.
  void otherDropsChangeNothing_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("onTheLog");
    // Each kind of drop is tried on both targets, which makes four rows.
    for (const bool onTheLog : {false, true}) {
      const char* where = onTheLog ? "on the log" : "on the window";
      QTest::addRow("a MIDI file and a text file %s", where) << "MIDI and text" << onTheLog;
      QTest::addRow("a web address %s", where) << "web" << onTheLog;
    }
  }
  void otherDropsChangeNothing() {
    QFETCH(QString, what);
    QFETCH(bool, onTheLog);
    const QString first = dir_.filePath("first.mid");
    const QString text = dir_.filePath("notes.txt");
    varnel::test::WriteBytes(first, kOneNoteFile);
    varnel::test::WriteBytes(text, "notes");
    // An input is chosen beforehand, so that a drop wrongly taken would show as a changed name,
    // log or caption.
    Prompts().QueueFileChoice(first);
    form1_->Button1->click();
    QList<QUrl> urls;
    // The list holds a usable MIDI file as well: the drop is refused as a whole, and its MIDI part
    // is not picked out.
    if (what == "MIDI and text") urls = {QUrl::fromLocalFile(first), QUrl::fromLocalFile(text)};
    if (what == "web") urls = {QUrl(QStringLiteral("https://example.org/song.mid"))};
    QWidget* target = onTheLog ? form1_->Memo1->viewport() : static_cast<QWidget*>(form1_);

    // DragAndDrop gives false whether the drag was refused on entering or the drop itself was;
    // either is accepted here.
    QVERIFY(!varnel::test::DragAndDrop(target, urls));

    QCOMPARE(QString::fromStdString(form1_->InputFileName()), first);
    QCOMPARE(form1_->Memo1->Lines(), QStringList{first});
    QCOMPARE(form1_->windowTitle(), QStringLiteral("Varnel Ver0.1 - ") + first);
    // Searching the children shows that no batch window was created, not even a hidden one.
    QVERIFY(form1_->findChildren<varnel::batch::TBatchWindow*>().isEmpty());
  }

  // The path through the window from end to end: the input from the dialog, the settings from
  // form2's fields, the output name from the save dialog, then the log, the status bar and the
  // written bytes.
  void convertButtonRunsAWholeConversion() {
    const QString input = dir_.filePath("in.mid");
    const QString output = dir_.filePath("out.mid");
    varnel::test::WriteBytes(input, kOneNoteFile);
    // Mirror channel index 0 around 62: note 60 becomes 64 (40).
    forms_->form2->Edit1->setText("-1");
    forms_->form2->Edit17->setText("62");
    Prompts().QueueFileChoice(input);
    form1_->Button1->click();
    // The open dialog is dropped from the record here, so that the count further down concerns the
    // conversion alone.
    Prompts().Forget();
    Prompts().QueueFileChoice(output);

    QTest::mouseClick(form1_->Button3, Qt::LeftButton);

    QStringList expectedLog = DefaultSettingsLines();
    // The log gives the slope and the base with two decimals, so "-1" and "62" appear as -1.00 and
    // 62.00. The other 15 lines keep their defaults.
    expectedLog[0] = QStringLiteral("ch 0設定＝-1.00,62.00,0");
    // The conversion starts a new log: the path that the choice of the input had written is gone.
    // The track length of 12 is three events of 4 bytes each: note-on, note-off and end of track.
    expectedLog << output << "ヘッダーデータ長＝6" << "フォーマット＝0" << "トラック数＝1" << "ディビジョン＝96"
                << "トラック 0 データ長＝12" << "track END" << "終了";
    QCOMPARE(form1_->Memo1->Lines(), expectedLog);
    QCOMPARE(form1_->StatusBar1->SimpleText(), output);
    QByteArray expectedOutput = kOneNoteFile;
    // The file header takes 14 bytes and the track header 8, so the track's data begins at offset
    // 22. A delta time and a status byte come before the note, which puts it at 24; the next event
    // is 4 bytes later, with its note at 28.
    expectedOutput[24] = 0x40;  // the note-on's note
    expectedOutput[28] = 0x40;  // the note-off's note
    QCOMPARE(varnel::test::ReadBytes(output), expectedOutput);
    // The input file itself must come through the conversion unchanged.
    QCOMPARE(varnel::test::ReadBytes(input), kOneNoteFile);

    // Only the save dialog was shown, with its own title, filter and extension.
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const varnel::platform::FileDialogRequest& save = Prompts().ShownPrompts()[0].fileRequest;
    QCOMPARE(save.kind, varnel::platform::FileDialogRequest::Kind::Save);
    QCOMPARE(save.title, QStringLiteral("SAVEファイル名選択"));
    QCOMPARE(save.nameFilters, (QStringList{"MIDI FILES (*.MID)", "ALL FILES (*)"}));
    QCOMPARE(save.defaultSuffix, QStringLiteral("MID"));
  }

  // The settings are logged before the input is opened, so their 16 lines are there although the
  // conversion then stops. The one prompt is the message box: no save dialog came before it.
  void convertWithoutInputStopsBeforeTheSaveDialog() {
    form1_->chg1->trigger();
    QCOMPARE(form1_->Memo1->Lines(), DefaultSettingsLines());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& box = Prompts().ShownPrompts()[0];
    QCOMPARE(box.kind, Kind::Message);
    QCOMPARE(box.caption, QStringLiteral("Varnel"));
    QCOMPARE(box.text, QStringLiteral("ファイルをOPENできません"));
  }

  // "−１" with the minus sign U+2212 and a full-width "６２" reach the note
  // rule as -1 and 62: note 60 becomes 64 (40), as with ASCII.
  void numbersTypedInJapaneseReachTheNoteRule() {
    const QString input = dir_.filePath("typed-in-japanese.mid");
    // These file names are used by no other test here. dir_ is shared, and an output left by an
    // earlier test would bring up the overwrite question, for which no answer is queued.
    const QString output = dir_.filePath("typed-in-japanese-out.mid");
    varnel::test::WriteBytes(input, kOneNoteFile);
    forms_->form2->Edit1->setText(QStringLiteral("\u2212\uFF11"));
    forms_->form2->Edit17->setText(QStringLiteral("\uFF16\uFF12"));
    Prompts().QueueFileChoice(input);
    form1_->Button1->click();
    Prompts().QueueFileChoice(output);

    form1_->Button3->click();

    // The log shows the numbers as they were understood, in ASCII digits and with two decimals.
    QCOMPARE(form1_->Memo1->Lines().at(0), QStringLiteral("ch 0設定＝-1.00,62.00,0"));
    QCOMPARE(form1_->Memo1->Lines().constLast(), QStringLiteral("終了"));
    QByteArray expectedOutput = kOneNoteFile;
    expectedOutput[24] = 0x40;  // the note-on's note
    expectedOutput[28] = 0x40;  // the note-off's note
    QCOMPARE(varnel::test::ReadBytes(output), expectedOutput);
  }

  // The first name exists and is declined, the second is new. That gives three prompts: the
  // dialog, the question and the dialog again, with no question about the new name.
  void existingOutputIsOverwrittenOnlyAfterYes() {
    const QString input = dir_.filePath("in.mid");
    const QString existing = dir_.filePath("existing.mid");
    const QString fresh = dir_.filePath("fresh.MID");
    varnel::test::WriteBytes(input, kOneNoteFile);
    varnel::test::WriteBytes(existing, "keep me");
    Prompts().QueueFileChoice(input);
    form1_->Button1->click();
    Prompts().Forget();
    Prompts().QueueFileChoice(existing);
    Prompts().QueueAnswer(false);
    // The answers are used up in the order of the prompts: the existing name, No, then the new
    // name.
    Prompts().QueueFileChoice(fresh);

    form1_->Button3->click();

    const auto& shown = Prompts().ShownPrompts();
    QCOMPARE(shown.size(), size_t{3});
    QCOMPARE(shown[1].kind, Kind::Question);
    QCOMPARE(shown[1].caption, QStringLiteral("確認"));
    QCOMPARE(shown[1].text, QStringLiteral("上書きしますか？"));
    QCOMPARE(shown[2].kind, Kind::FileDialog);
    // The save dialog offers the name it was left with.
    QCOMPARE(shown[2].fileRequest.fileName, existing);
    QCOMPARE(varnel::test::ReadBytes(existing), QByteArray("keep me"));
    // With the default settings (slope 1, base 60) a note maps to itself, so the output equals the
    // input byte for byte.
    QCOMPARE(varnel::test::ReadBytes(fresh), kOneNoteFile);
    QCOMPARE(form1_->Memo1->Lines().constLast(), QStringLiteral("終了"));
  }

  // Cancel in the save dialog ends the conversion: no box, nothing
  // written, the status bar as it was, and the log with its settings lines.
  void cancelledSaveDialogEndsTheConversion() {
    ChooseInput(kOneNoteFile);
    // The listing is taken after the input is written, and compared with a second one instead of a
    // fixed list, because earlier tests leave their files in dir_.
    const QStringList filesBefore = QDir(dir_.path()).entryList(QDir::Files);
    Prompts().QueueFileCancel();
    form1_->Button3->click();

    QCOMPARE(form1_->Memo1->Lines(), DefaultSettingsLines());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    QCOMPARE(Prompts().ShownPrompts()[0].kind, Kind::FileDialog);
    // The status bar is given the output's name only once there is one, so after a cancel it is
    // still empty.
    QCOMPARE(form1_->StatusBar1->SimpleText(), QString());
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), filesBefore);
  }

  // No to overwriting leads back to the save dialog, whose Cancel still ends
  // the conversion with the existing file untouched.
  void cancelAfterDecliningToOverwriteKeepsTheFile() {
    ChooseInput(kOneNoteFile);
    const QString existing = dir_.filePath("existing.mid");
    varnel::test::WriteBytes(existing, "keep me");
    // The queue mirrors the dialogue: the existing file, No to the question, then Cancel when the
    // save dialog returns.
    Prompts().QueueFileChoice(existing);
    Prompts().QueueAnswer(false);
    Prompts().QueueFileCancel();
    form1_->Button3->click();

    QList<Kind> kinds;
    for (const ScriptedPrompts::Shown& shown : Prompts().ShownPrompts()) kinds << shown.kind;
    QCOMPARE(kinds, (QList<Kind>{Kind::FileDialog, Kind::Question, Kind::FileDialog}));
    QCOMPARE(varnel::test::ReadBytes(existing), QByteArray("keep me"));
    // The settings were logged before the first dialog and are not logged again when the dialog
    // comes back.
    QCOMPARE(form1_->Memo1->Lines(), DefaultSettingsLines());
    QCOMPARE(form1_->StatusBar1->SimpleText(), QString());
  }

  // Every command that saves a file under a name the user chooses asks the
  // same: over a file, the conversion's question, after whose No the dialog
  // comes again; a folder is never asked about nor touched, and a box
  // refuses it in the conversion's words.
  void everySaveAsksBeforeReplacingAFileAndRefusesAFolder_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("folder");
    for (const char* command : {"変換", "プリセット → 保存", "一括変換 → 結果を保存"}) {
      QTest::addRow("%s: a file", command) << QString::fromUtf8(command) << false;
      QTest::addRow("%s: a folder", command) << QString::fromUtf8(command) << true;
    }
  }
  void everySaveAsksBeforeReplacingAFileAndRefusesAFolder() {
    QFETCH(QString, command);
    QFETCH(bool, folder);
    // Each row gets a subfolder of its own, removed with `here` at the end, since a row that makes
    // target.mid a folder and one that makes it a file could not share a place.
    QTemporaryDir here(dir_.filePath(QStringLiteral("XXXXXX")));
    const QString target = here.filePath("target.mid");
    if (folder) {
      QVERIFY(QDir().mkpath(target));
      // The file inside shows afterwards that the folder was neither emptied nor replaced.
      varnel::test::WriteBytes(target + "/inside.mid", "keep me");
    } else {
      varnel::test::WriteBytes(target, "keep me");
    }
    // The branches below do the preparation and leave just the saving command in `save`, so the
    // queued answers and the checks after it are the same for all three commands.
    std::function<void()> save;
    if (command == "変換") {
      ChooseInput(kOneNoteFile);
      save = [this] { form1_->Button3->click(); };
    } else if (command.startsWith("プリセット")) {
      auto* presets = form1_->findChild<varnel::presets::PresetCommands*>();
      QVERIFY(presets != nullptr);
      // The preset folders are moved under `here`, which keeps the test away from the presets of
      // whoever runs it.
      presets->SetFolders({here.filePath("presets"), here.filePath("shipped")});
      save = [presets] { presets->Save(); };
    } else {
      varnel::batch::TBatchWindow& batch = varnel::batch::BatchWindowOf(*form1_);
      // There have to be results before they can be saved, so a batch of one file is run to its
      // end first.
      batch.AddPaths({ChooseInput(kOneNoteFile)});
      batch.SetOutputFolder(here.path());
      batch.StartClick();
      QTRY_VERIFY(!batch.Running());
      // Whatever was shown while choosing the input and running the batch is dropped; the kinds
      // compared below begin with the saving command.
      Prompts().Forget();
      save = [&batch] { batch.SaveResultsClick(); };
    }
    // The target is chosen in both cases. No and Cancel are queued just for the file: a folder
    // brings no question, and an answer left over would fail cleanup().
    Prompts().QueueFileChoice(target);
    if (!folder) {
      Prompts().QueueAnswer(false);
      Prompts().QueueFileCancel();
    }

    save();

    QList<Kind> kinds;
    for (const ScriptedPrompts::Shown& shown : Prompts().ShownPrompts()) kinds << shown.kind;
    if (folder) {
      QCOMPARE(kinds, (QList<Kind>{Kind::FileDialog, Kind::Message}));
      const QString refusal = Prompts().ShownPrompts()[1].text;
      // The text is compared by its beginning, so a command may add something of its own after the
      // conversion's words.
      QVERIFY2(refusal.startsWith(QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kCannotOpenOutput))),
               qPrintable(refusal));
      QVERIFY(QFileInfo(target).isDir());
      QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{"inside.mid"});
    } else {
      QCOMPARE(kinds, (QList<Kind>{Kind::FileDialog, Kind::Question, Kind::FileDialog}));
      QCOMPARE(Prompts().ShownPrompts()[1].caption, QStringLiteral("確認"));
      QCOMPARE(Prompts().ShownPrompts()[1].text, QStringLiteral("上書きしますか？"));
      QCOMPARE(varnel::test::ReadBytes(target), QByteArray("keep me"));
    }
  }

  // A stop in the byte pass: the log up to it, the status bar naming the
  // output, then the box with the stop's text, and for running status while
  // the option is off, a second line that points to the option.
  void passStopShowsItsBoxAfterTheLog_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("readRunningStatus");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("lastLogLine");
    // The track's 11 bytes are 4 for the note-on, 3 for the note-off without its status byte and 4
    // for the end of the track.
    QTest::newRow("running status, option off")
        << kRunningStatusFile << false
        << QStringLiteral("ランニングステータス未対応\n設定の「ランニングステータスを読む」をオンにすると変換できます")
        << QStringLiteral("トラック 0 データ長＝11");
    // With the option already on, pointing to it would not help, so the box has the first line
    // alone. The track's length is 3 + 4 = 7.
    QTest::newRow("running status first in a track, option on")
        << kRunningStatusFirstFile << true << QStringLiteral("ランニングステータス未対応")
        << QStringLiteral("トラック 0 データ長＝7");
    // Thirty bytes are the two headers (14 + 8) and the two note events (4 + 4). The end of the
    // track is missing, while the track header still announces 12 bytes, and that number is what
    // the log shows.
    QTest::newRow("cut short") << kOneNoteFile.left(30) << false << QStringLiteral("データーが途中までしかありません")
                               << QStringLiteral("トラック 0 データ長＝12");
  }
  void passStopShowsItsBoxAfterTheLog() {
    QFETCH(QByteArray, file);
    QFETCH(bool, readRunningStatus);
    QFETCH(QString, box);
    QFETCH(QString, lastLogLine);
    ChooseInput(file);
    forms_->form2->RunningStatusCheckBox->setChecked(readRunningStatus);
    const QString output = dir_.filePath("stopped.mid");
    // The rows share dir_, and an output left by the row before would bring up the overwrite
    // question in place of the stop being tested.
    QFile::remove(output);
    Prompts().QueueFileChoice(output);
    form1_->Button3->click();

    // The length line is the last one: a stop inside the track leaves neither "track END" nor "終了"
    // in the log.
    QCOMPARE(form1_->Memo1->Lines().constLast(), lastLogLine);
    QCOMPARE(form1_->StatusBar1->SimpleText(), output);
    const ScriptedPrompts::Shown& shown = Prompts().ShownPrompts().back();
    QCOMPARE(shown.kind, Kind::Message);
    QCOMPARE(shown.caption, QStringLiteral("Varnel"));
    QCOMPARE(shown.text, box);
  }

  // A bad field raises an error before the conversion has logged or asked for anything. The box
  // must say which channel, which field and which text, and the window has to remain usable.
  void fieldThatIsNotANumberReachesTheExceptionDisplay() {
    forms_->form2->Edit3->setText("abc");
    // The click is sent as mouse events, which pass through the application's event delivery;
    // click() would run the handler directly from the test.
    QTest::mouseClick(form1_->Button3, Qt::LeftButton);

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& error = Prompts().ShownPrompts()[0];
    QCOMPARE(error.kind, Kind::Error);
    QCOMPARE(error.caption, QStringLiteral("Varnel"));
    QVERIFY2(error.text.contains("Ch3") && error.text.contains("傾き") && error.text.contains("abc"),
             qPrintable(error.text));
    // Not even the settings lines are there, so the fields are read before the first of them is
    // written.
    QCOMPARE(form1_->Memo1->Lines(), QStringList());

    // The window goes on working: the next click converts as usual.
    forms_->form2->Edit3->setText("1");
    // With the field mended the command gets as far as opening the input. None was chosen, so the
    // expected box is the one for a file that cannot be opened, not an error display.
    QTest::mouseClick(form1_->Button3, Qt::LeftButton);
    QCOMPARE(Prompts().ShownPrompts().back().text, QStringLiteral("ファイルをOPENできません"));
    QCOMPARE(form1_->Memo1->Lines(), DefaultSettingsLines());
  }

  // An input is chosen first, so that there is a name, a log and a caption that the two items
  // could disturb.
  void playerMenuItemsDoNothing() {
    Prompts().QueueFileChoice(dir_.filePath("in.mid"));
    form1_->Button1->click();
    const QStringList log = form1_->Memo1->Lines();
    const QString caption = form1_->windowTitle();
    // The open dialog is already in the record, so the count is compared with this value and not
    // with zero.
    const size_t prompts = Prompts().ShownPrompts().size();

    form1_->play1->trigger();
    form1_->off1->trigger();
    QCoreApplication::processEvents();

    QCOMPARE(form1_->Memo1->Lines(), log);
    QCOMPARE(form1_->windowTitle(), caption);
    QCOMPARE(Prompts().ShownPrompts().size(), prompts);
    QCOMPARE(form1_->Label2->text(), QStringLiteral("play file"));
    QCOMPARE(form1_->StatusBar1->SimpleText(), QString());
  }

  // Both ways to the settings are tried: the button and the menu item.
  void settingsCommandsShowTheDialogModally() {
    for (QObject* command : {static_cast<QObject*>(form1_->Button2), static_cast<QObject*>(form1_->set1)}) {
      bool shownModally = false;
      // The command does not return until the dialog closes, so the check has to be scheduled
      // beforehand: the timer fires inside the dialog's own event loop. Its click on Button1 is
      // what closes the dialog and lets the test go on.
      QTimer::singleShot(0, forms_->form2, [&] {
        shownModally = forms_->form2->isVisible() && forms_->form2->isModal();
        forms_->form2->Button1->click();
      });
      if (auto* button = qobject_cast<QPushButton*>(command)) button->click();
      else qobject_cast<QAction*>(command)->trigger();
      // The flag starts false, so this also fails when the command returned without the timer
      // having run.
      QVERIFY(shownModally);
      QVERIFY(!forms_->form2->isVisible());
    }
  }

  // The application is given a name ending in .hlp, and the document it opens is the .html file of
  // the same base name in the same folder.
  void contentsOpensTheHelpDocument() {
    varnel::test::WriteBytes(dir_.filePath("Varnel.html"), "<html><body>目次</body></html>");
    varnel::platform::Application->SetHelpFile(dir_.filePath("Varnel.hlp"));
    form1_->Contents1->trigger();
    // The help file belongs to the application object, which outlives this test's forms. It is put
    // back before the checks, since a failing one returns at once.
    varnel::platform::Application->SetHelpFile("Varnel.hlp");

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    QCOMPARE(Prompts().ShownPrompts()[0].kind, Kind::Help);
    QCOMPARE(Prompts().ShownPrompts()[0].caption, dir_.filePath("Varnel.html"));
  }

  // The help tells the user about every message a conversion can show.
  void shippedHelpExplainsEveryMessage() {
    const QString help = QString::fromUtf8(varnel::test::ReadBytes(QStringLiteral(VARNEL_HELP_DOCUMENT)));
    // ReadBytes gives empty bytes for a file it cannot open, so a missing help document fails
    // here.
    QVERIFY(help.contains(QStringLiteral("name=\"contents\"")));
    // The stop messages, each with its code, are held to the help by StopReasonTest.
    QVERIFY(help.contains(QString::fromUtf8(varnel::text::kOverwriteQuestion)));
  }

  // The key is sent to the log, an editor that handles keys itself, to show that the menu's
  // shortcut works from there too.
  void f1OpensTheHelpContents() {
    varnel::test::WriteBytes(dir_.filePath("Varnel.html"), "<html><body>目次</body></html>");
    varnel::platform::Application->SetHelpFile(dir_.filePath("Varnel.hlp"));
    form1_->show();
    // Qt matches shortcuts against the active window, so being exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    QTest::keyClick(form1_->Memo1, Qt::Key_F1);
    varnel::platform::Application->SetHelpFile("Varnel.hlp");

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    QCOMPARE(Prompts().ShownPrompts()[0].kind, Kind::Help);
    QCOMPARE(Prompts().ShownPrompts()[0].caption, dir_.filePath("Varnel.html"));
  }

  // An editor would normally insert a tab character. Here the key has to move on to Button1, and
  // the text typed before it must stay without a tab.
  void tabInTheLogMovesTheFocus() {
    form1_->show();
    // Focus is given within the active window, so the test waits for that before it asks for
    // focusWidget().
    QVERIFY(QTest::qWaitForWindowActive(form1_));
    form1_->Memo1->setFocus();
    QTest::keyClicks(form1_->Memo1, QStringLiteral("typed"));
    QTest::keyClick(form1_->Memo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form1_->Button1);
    QCOMPARE(form1_->Memo1->toPlainText(), QStringLiteral("typed"));
  }

  // The window is shown first, as otherwise the check that it is no longer visible would hold
  // without the command doing anything.
  void exitClosesTheWindow() {
    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    form1_->Exit1->trigger();
    QVERIFY(!form1_->isVisible());
  }

  void tabVisitsTheControlsInDesignedOrder() {
    TForm1& f = *form1_;
    // The media player takes part with three of its buttons, which lie between Button4 and Button5
    // in the order.
    const QList<QWidget*> expected = {f.Memo1,   f.Button1,
                                      f.Button2, f.Button3,
                                      f.Button4, f.MediaPlayer1->Button(varnel::platform::TMPBtnType::btPlay),
                                      f.MediaPlayer1->Button(varnel::platform::TMPBtnType::btPause),
                                      f.MediaPlayer1->Button(varnel::platform::TMPBtnType::btStop),
                                      f.Button5, f.ScrollBar1};
    // `expected` serves as the filter as well: a control missing from the chain or out of place is
    // noticed, while a widget outside the list is passed over.
    QCOMPARE(varnel::test::TabVisits(f.Memo1, expected), expected);
  }

 private:
  // Writes `bytes` as in.mid and chooses it as the input, forgetting the
  // open dialog; returns its path.
  QString ChooseInput(const QByteArray& bytes) {
    const QString input = dir_.filePath("in.mid");
    varnel::test::WriteBytes(input, bytes);
    Prompts().QueueFileChoice(input);
    form1_->Button1->click();
    // Callers count prompts from zero after this, so the open dialog must not remain in the
    // record.
    Prompts().Forget();
    return input;
  }
};

int RunMainWindowTests(int argc, char** argv) {
  MainWindowTest test;
  // qExec runs init(), the test function and cleanup() for each test, or for each row of a
  // data-driven one, and returns the number of failures, with 0 for success. The temporary folder
  // goes with `test` when this function returns.
  return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
