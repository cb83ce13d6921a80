// The check window: the menu item that opens it, the channel table, the note
// map and the piano roll on a small file with a known collision and clamped
// notes, updates, a file that stops part-way, A/B listening on a player
// without audio output (the tests render its sound), and the keyboard.
#include <QMenuBar>
#include <QPushButton>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "GuiTestSupport.h"
#include "engine/Messages.h"
#include "platform/Application.h"
#include "platform/sequencer/SequencerMessages.h"
#include "SequencerTestSupport.h"
#include "TestSupport.h"
#include "ui/CheckStyle.h"
#include "ui/CheckWindow.h"
#include "ui/NoteMapView.h"
#include "ui/PianoRollView.h"
#include "ui/SongCheck.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

Q_DECLARE_METATYPE(varnel::CollisionRepair)
Q_DECLARE_METATYPE(varnel::StopReason)

using varnel::SongVersion;
using varnel::check::NoteMapView;
using varnel::check::TCheckWindow;
using varnel::platform::ScriptedPrompts;
using varnel::test::Forms;
using varnel::test::Prompts;
using Kind = ScriptedPrompts::Kind;
namespace fixtures = varnel::test;

namespace {

// Format 0, 96 ticks per quarter note. Under the settings of ChooseSettings:
// Ch1 (slope 0.5 around 60) sends 60 and 61 to 60 and 62 to 61, so the 61
// that starts while 60 sounds collides on output key 60; Ch2 (slope 2
// around 60) sends 100 above 127 and 20 below 0.
const QByteArray kSong = varnel::test::AsQByteArray(varnel::test::Smf({varnel::test::Track({
    0x00, 0x90, 0x3C, 0x64,  // t=0    Ch1 on 60  -> 60
    0x30, 0x90, 0x3D, 0x64,  // t=48   Ch1 on 61  -> 60 while 60 sounds: collision
    0x30, 0x80, 0x3C, 0x00,  // t=96   Ch1 off 60
    0x00, 0x80, 0x3D, 0x00,  // t=96   Ch1 off 61
    0x00, 0x91, 0x64, 0x64,  // t=96   Ch2 on 100 -> 140, clamped to 127
    0x00, 0x91, 0x14, 0x64,  // t=96   Ch2 on 20  -> -20, clamped to 0
    0x60, 0x81, 0x64, 0x00,  // t=192  Ch2 off 100
    0x00, 0x81, 0x14, 0x00,  // t=192  Ch2 off 20
    0x00, 0x90, 0x3E, 0x64,  // t=192  Ch1 on 62  -> 61
    0x60, 0x80, 0x3E, 0x00,  // t=288  Ch1 off 62
    0x00, 0xFF, 0x2F, 0x00,  // t=288  end of track
})}));
constexpr int kCollisionTick = 48;
constexpr int kSongEnd = 288;
// The song's first three events and half of the fourth, under a track
// length that promises all of it: read up to the stop, which comes after
// the pass has taken every byte there is.
const QByteArray kStoppingSong = kSong.left(22 + 14);
constexpr int kStopOffset = 22 + 14;

struct Row {
  QString channel;
  QList<int> counts;  // notes, changed, clamped low, clamped high, muted, collisions, input overlaps
};

QList<int> CountsOf(QTableWidget* table, int row) {
  QList<int> counts;
  for (int column = 1; column < table->columnCount(); ++column) counts << table->item(row, column)->text().toInt();
  return counts;
}

QColor PixelAt(QWidget* widget, QPoint point) { return widget->grab().toImage().pixelColor(point); }

}  // namespace

class CheckWindowTest : public varnel::test::WindowTest {
  Q_OBJECT

 private slots:
  void init() {
    WindowTest::init();
    form1_->Timer1.stop();
    song_ = dir_.filePath("song.mid");
    varnel::test::WriteBytes(song_, kSong);
  }
  void cleanup() {
    varnel::platform::Application->SetMediaDeviceOptions(varnel::SequencerOptions{.audio_drivers = {}});
    WindowTest::cleanup();
  }

  void viewMenuSitsBetweenFileAndHelpWithOneItem() {
    const QList<QAction*> top = form1_->MainMenu1->actions();
    QCOMPARE(top.size(), 5);
    QCOMPARE(top[0], form1_->File1->menuAction());
    QCOMPARE(top[1]->text(), QStringLiteral("表示(&V)"));
    QCOMPARE(top[2]->text(), QStringLiteral("プリセット(&P)"));
    QCOMPARE(top[3]->text(), QStringLiteral("ツール(&T)"));
    QCOMPARE(top.last(), form1_->Help1->menuAction());
    const QList<QAction*> items = top[1]->menu()->actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0]->text(), QStringLiteral("変換の確認(&K)…"));
  }

  void withoutAnInputFileTheItemAsksForOne() {
    CheckItem()->trigger();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& box = Prompts().ShownPrompts()[0];
    QCOMPARE(box.kind, Kind::Message);
    QCOMPARE(box.caption, QStringLiteral("Varnel"));
    QCOMPARE(box.text, QStringLiteral("ファイルを選択してください"));
    QVERIFY(Window() == nullptr);
  }

  void theItemOpensANonModalWindowOnTheInputAndLeavesTheMainWindowAlone() {
    ChooseInput(song_);
    form1_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form1_));
    const QSize size = form1_->size();
    const QStringList log = form1_->Memo1->Lines();
    const QString caption = form1_->windowTitle();

    TCheckWindow* window = OpenWindow();
    QVERIFY(window->isVisible());
    QVERIFY(!window->isModal());
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowTitle(), QStringLiteral("変換の確認 - ") + song_);
    QCOMPARE(form1_->size(), size);
    QCOMPARE(form1_->Memo1->Lines(), log);
    QCOMPARE(form1_->windowTitle(), caption);
    QCOMPARE(form1_->StatusBar1->SimpleText(), QString());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    // The item again keeps the one window.
    CheckItem()->trigger();
    QCOMPARE(form1_->findChildren<TCheckWindow*>().size(), 1);
  }

  void aSettingsFieldThatIsNotANumberGetsTheExceptionDisplayAndNoWindow() {
    ChooseInput(song_);
    forms_->form2->Edit3->setText("abc");
    CheckItem()->trigger();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& error = Prompts().ShownPrompts()[0];
    QCOMPARE(error.kind, Kind::Error);
    QCOMPARE(error.caption, QStringLiteral("Varnel"));
    QVERIFY2(error.text.contains("Ch3") && error.text.contains("傾き") && error.text.contains("abc"),
             qPrintable(error.text));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(Window() == nullptr);

    forms_->form2->Edit3->setText("1");
    QVERIFY(OpenWindow() != nullptr);
  }

  void theTableCountsEachChannelThatHasNotes() {
    ChooseSettings();
    QTableWidget* table = TableOf(OpenWindow());

    const QList<Row> expected = {
        {"Ch1", {3, 2, 0, 0, 0, 1, 0}},
        {"Ch2", {2, 2, 1, 1, 0, 0, 0}},
    };
    QCOMPARE(table->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
      QCOMPARE(table->item(row, 0)->text(), expected[row].channel);
      QCOMPARE(CountsOf(table, row), expected[row].counts);
    }
    // Counts above 0 of collisions and clamped notes stand out in their colours.
    using varnel::check::Tint;
    QCOMPARE(table->item(0, 6)->background().color(), Tint(varnel::check::kCollisionColour));
    QCOMPARE(table->item(1, 3)->background().color(), Tint(varnel::check::kClampColour));
    QCOMPARE(table->item(1, 4)->background().color(), Tint(varnel::check::kClampColour));
    QCOMPARE(table->item(1, 6)->background().style(), Qt::NoBrush);
    QVERIFY(table->item(0, 6)->toolTip().contains(QStringLiteral("ティック 48")));
    for (int column = 0; column < table->columnCount(); ++column) {
      QVERIFY(!table->horizontalHeaderItem(column)->toolTip().isEmpty());
    }
  }

  // Every column of the report (kReportColumns) has its heading and its
  // tooltip in the table where the report's tables show it, and only
  // there: without repairs, with a repair asked for, with a scale declared.
  void everyReportColumnHasItsHeadingAndToolTip_data() {
    QTest::addColumn<bool>("repairs");
    QTest::addColumn<bool>("scales");
    QTest::addColumn<QStringList>("shown");
    const QStringList plain = {"notes", "changed", "clamped_low", "clamped_high", "muted", "collisions", "input_overlaps"};
    QTest::newRow("without repairs") << false << false << plain;
    QTest::newRow("with repairs")
        << true << false
        << plain + QStringList{"folded", "register_octaves", "collisions_repaired", "collisions_after"};
    QTest::newRow("with a scale") << false << true
                                  << plain + QStringList{"out_of_scale_before", "out_of_scale_after"};
  }
  void everyReportColumnHasItsHeadingAndToolTip() {
    QFETCH(bool, repairs);
    QFETCH(bool, scales);
    QFETCH(QStringList, shown);
    ChooseSettings();
    if (repairs) ShortenOnCh1();
    if (scales) DeclareCMajorOnCh1();
    TCheckWindow* window = OpenWindow();
    QTableWidget* table = TableOf(window);
    QHash<QString, int> columnOf;
    for (int column = 0; column < table->columnCount(); ++column) {
      columnOf.insert(table->horizontalHeaderItem(column)->text(), column);
    }
    for (const varnel::ReportColumn& column : varnel::kReportColumns) {
      const QString heading = QString::fromUtf8(column.heading);
      QCOMPARE(columnOf.contains(heading), shown.contains(QString::fromUtf8(column.jsonKey)));
      if (!columnOf.contains(heading)) continue;
      const QString toolTip = table->horizontalHeaderItem(columnOf[heading])->toolTip();
      QCOMPARE(toolTip, QString::fromUtf8(column.ToolTip(repairs)));
      QVERIFY2(!toolTip.isEmpty(), column.jsonKey);
      // Each row's count is the report's, and stands out in the column's colour where above 0.
      for (int row = 0; row < table->rowCount(); ++row) {
        const int channel = table->item(row, 0)->data(Qt::UserRole).toInt();
        const QTableWidgetItem* cell = table->item(row, columnOf[heading]);
        const int64_t value = column.value(window->Check().report.channels[channel]);
        QCOMPARE(cell->text(), QString::number(value));
        const QColor colour = varnel::check::ColourOf(column.tint);
        if (value > 0 && colour.isValid()) {
          QCOMPARE(cell->background().color(), varnel::check::Tint(colour));
        } else {
          QCOMPARE(cell->background().style(), Qt::NoBrush);
        }
      }
    }
    QCOMPARE(table->columnCount(), 1 + shown.size());
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("チャンネル"));
  }

  // The note map shades the keys of the channel's scale on the input
  // keyboard and of its target scale on the output keyboard; a channel
  // without a scale has none shaded.
  void theNoteMapShadesTheScalesKeys() {
    ChooseSettings();
    varnel::SettingsFields fields = forms_->form2->Fields();
    fields.scales[0] = varnel::Scale::Named(0, varnel::ScaleMode::kMajor);
    fields.targetScales[0] = varnel::Scale::Named(0, varnel::ScaleMode::kNaturalMinor);
    forms_->form2->SetFields(fields);
    TCheckWindow* window = OpenWindow();
    using Keyboard = varnel::check::NoteMapView::Keyboard;
    const varnel::check::NoteMapView* map = window->NoteMap();
    // C major's E3 and B3 on the input, C minor's E flat and B flat on the output.
    for (const auto& [keyboard, key, shaded] : {std::tuple{Keyboard::kInput, 64, true}, std::tuple{Keyboard::kInput, 63, false},
                                                 std::tuple{Keyboard::kInput, 71, true}, std::tuple{Keyboard::kOutput, 64, false},
                                                 std::tuple{Keyboard::kOutput, 63, true}, std::tuple{Keyboard::kOutput, 70, true},
                                                 std::tuple{Keyboard::kOutput, 60, true}, std::tuple{Keyboard::kInput, 0, true}}) {
      QCOMPARE(map->IsScaleKey(keyboard, key), shaded);
    }
    int shadedInput = 0;
    for (int key = 0; key < 128; ++key) shadedInput += map->IsScaleKey(Keyboard::kInput, key);
    QCOMPARE(shadedInput, 75);  // 7 of every 12 keys: 10 octaves and C to G of the eleventh
    fields.scales[0].reset();
    fields.targetScales[0].reset();
    forms_->form2->SetFields(fields);
    for (int key = 0; key < 128; ++key) {
      QVERIFY(!window->NoteMap()->IsScaleKey(Keyboard::kInput, key));
      QVERIFY(!window->NoteMap()->IsScaleKey(Keyboard::kOutput, key));
    }
  }

  // After shortening Ch1's collision the table says it was repaired once
  // and none is left: 衝突 1, 修復 1, 修復後の衝突 0.
  void theTableSaysWhatTheRepairLeaves() {
    ChooseSettings();
    ShortenOnCh1();
    QTableWidget* table = TableOf(OpenWindow());
    QStringList headings;
    for (int column = 1; column < table->columnCount(); ++column) {
      headings << table->horizontalHeaderItem(column)->text();
    }
    QCOMPARE(headings.mid(5), (QStringList{"衝突", "入力の重なり", "折り返し", "オクターブ", "修復", "修復後の衝突"}));
    QCOMPARE(CountsOf(table, 0).mid(5), (QList<int>{1, 0, 0, 0, 1, 0}));
  }

  void theMapPaintsTheMergedKeyInTheMergeColour() {
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    QCOMPARE(window->ChosenChannel(), 0);
    NoteMapView* map = window->NoteMap();
    QVERIFY(map->IsMerged(60));

    using Keyboard = NoteMapView::Keyboard;
    QCOMPARE(PixelAt(map, map->KeyRect(Keyboard::kOutput, 60).center()), varnel::check::kMergeColour);
    QCOMPARE(PixelAt(map, map->KeyRect(Keyboard::kInput, 61).center()), varnel::check::kMergeColour);
    QCOMPARE(PixelAt(map, map->KeyRect(Keyboard::kOutput, 61).center()), varnel::check::kOutputColour);
    // A key no note reaches keeps the keyboard's colour.
    QVERIFY(PixelAt(map, map->KeyRect(Keyboard::kOutput, 64).center()) != varnel::check::kOutputColour);

    // Ch2: both notes clamped, to the two ends.
    TableOf(window)->selectRow(1);
    QCOMPARE(window->ChosenChannel(), 1);
    QCOMPARE(PixelAt(map, map->KeyRect(Keyboard::kOutput, 127).center()), varnel::check::kClampColour);
    QCOMPARE(PixelAt(map, map->KeyRect(Keyboard::kOutput, 0).center()), varnel::check::kClampColour);
    QVERIFY(!map->IsMerged(127));
  }

  void theRollPaintsTheCollidingNoteInTheCollisionColourAtItsTime() {
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    varnel::check::PianoRollView* roll = window->PianoRoll();
    const auto pixel = [roll](int tick, int key) { return PixelAt(roll->viewport(), roll->PointOf(tick, key)); };
    const int quarter = 96;
    QVERIFY(roll->PixelsPerTick() * quarter >= 8);  // wide enough to tell the notes apart

    // Output key 60: the first note alone, then the colliding one from 48.
    QCOMPARE(pixel(kCollisionTick / 2, 60), varnel::check::kOutputColour);
    QCOMPARE(pixel(kCollisionTick + 12, 60), varnel::check::kCollisionColour);
    // The colliding note's original, faintly on 61.
    const auto faint = [roll](const QColor& colour) {
      return colour != varnel::check::kOutputColour && colour != varnel::check::kCollisionColour &&
             colour != roll->viewport()->palette().color(QPalette::Base);
    };
    QVERIFY2(faint(pixel(kCollisionTick + 12, 61)), qPrintable(pixel(kCollisionTick + 12, 61).name()));
    // The converted 62 on key 61, its original faintly on 62.
    QCOMPARE(pixel(200, 61), varnel::check::kOutputColour);
    QVERIFY2(faint(pixel(200, 62)), qPrintable(pixel(200, 62).name()));

    // Zooming in with Ctrl+wheel keeps the collision at its time, wider.
    const double before = roll->PixelsPerTick();
    QWheelEvent wheel(QPointF(roll->PointOf(kCollisionTick, 60)), roll->viewport()->mapToGlobal(QPointF(0, 0)),
                      QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(roll->viewport(), &wheel);
    QVERIFY(roll->PixelsPerTick() > before);
    QCOMPARE(pixel(kCollisionTick + 12, 60), varnel::check::kCollisionColour);
    QCOMPARE(pixel(kCollisionTick - 12, 60), varnel::check::kOutputColour);
  }

  // What the roll is given for Ch1's collision when the settings repair it:
  // shortening ends the note of 60 where 61 starts; merging leaves both
  // notes as they are and the key sounding on; either way the 61 is the
  // repaired note, and the table counts one repair.
  void theSongCheckMarksRepairedNotesAndEndsShortenedOnes_data() {
    QTest::addColumn<varnel::CollisionRepair>("repair");
    QTest::addColumn<int>("firstNoteEnd");
    QTest::addColumn<bool>("repaired");
    QTest::newRow("keep") << varnel::CollisionRepair::kKeep << 96 << false;
    QTest::newRow("shorten") << varnel::CollisionRepair::kShorten << kCollisionTick << true;
    QTest::newRow("merge") << varnel::CollisionRepair::kMerge << 96 << true;
  }
  void theSongCheckMarksRepairedNotesAndEndsShortenedOnes() {
    QFETCH(varnel::CollisionRepair, repair);
    QFETCH(int, firstNoteEnd);
    QFETCH(bool, repaired);
    varnel::TChannelSettings settings = varnel::ReadSettings(varnel::SettingsFields::Defaults());
    settings.Slope[0] = 0.5;
    settings.Repairs[0].collisions = repair;

    const varnel::check::SongCheck check = varnel::check::CheckSong(settings, song_.toStdString(), false);
    QCOMPARE(check.report.channels[0].collisions, uint64_t{1});
    QCOMPARE(check.report.channels[0].collisionsRepaired, uint64_t{repaired});
    const varnel::check::RollNotes& notes = *check.notes[0];
    QCOMPARE(notes.size(), size_t{3});
    QCOMPARE(int(notes[0].input), 60);
    QCOMPARE(int(notes[0].end), firstNoteEnd);
    QVERIFY(!notes[0].repaired);
    QCOMPARE(int(notes[1].input), 61);
    QCOMPARE(int(notes[1].start), kCollisionTick);
    QCOMPARE(notes[1].repaired, repaired);
    QCOMPARE(int(notes[1].end), 96);
    QVERIFY(!notes[2].repaired);
  }

  // Bars of four quarter notes from a metrical division; plain ticks, 96
  // pixels a second to start with, from a time-code one.
  void theRollTakesItsTimeFromTheDivision_data() {
    QTest::addColumn<int>("division");
    QTest::addColumn<double>("pixelsPerTick");
    QTest::newRow("96 per quarter") << 0x0060 << 24.0 / 96;
    QTest::newRow("25 frames of 40 ticks a second") << 0xE728 << 96.0 / (25 * 40);
  }
  void theRollTakesItsTimeFromTheDivision() {
    QFETCH(int, division);
    QFETCH(double, pixelsPerTick);
    QByteArray song = kSong;
    song[12] = char(division >> 8);
    song[13] = char(division & 0xFF);
    varnel::test::WriteBytes(song_, song);
    ChooseSettings();
    varnel::check::PianoRollView* roll = OpenWindow()->PianoRoll();
    QCOMPARE(roll->PixelsPerTick(), pixelsPerTick);
    const QPoint collision = roll->PointOf(72, 60);
    QCOMPARE(PixelAt(roll->viewport(), collision), varnel::check::kCollisionColour);
  }

  // The pass rewrites a note byte above 127 like any other; the window shows
  // its note and its output key, with no input key to draw a line from.
  void aNoteByteAbove127IsCountedAndReachesItsOutputKey() {
    QByteArray song = kSong;
    song[24] = char(0xC8);  // Ch1's first note-on: note byte 200, above the line's 127
    song[32] = char(0xC8);  // and its note-off
    varnel::test::WriteBytes(song_, song);
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    QCOMPARE(CountsOf(TableOf(window), 0), (QList<int>{3, 3, 0, 1, 0, 0, 0}));
    NoteMapView* map = window->NoteMap();
    QCOMPARE(PixelAt(map, map->KeyRect(NoteMapView::Keyboard::kOutput, 127).center()), varnel::check::kClampColour);
  }

  void closingTheSettingsDialogUpdatesTheWindow() {
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    QCOMPARE(TableOf(window)->item(0, 6)->text(), QStringLiteral("1"));
    forms_->form2->Edit1->setText("1");  // Ch1 keeps its notes: no collision
    forms_->form2->accept();
    QCOMPARE(TableOf(window)->item(0, 6)->text(), QStringLiteral("0"));
    QVERIFY(!window->NoteMap()->IsMerged(60));
  }

  void updateReadsTheFileAgain() {
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    varnel::test::WriteBytes(song_, varnel::test::AsQByteArray(fixtures::ArpeggioFile()));
    QTest::mouseClick(ButtonOf(window, "UpdateButton"), Qt::LeftButton);
    QCOMPARE(TableOf(window)->rowCount(), 1);
    // The arpeggio's C4, E4, G4 (60, 64, 67) become 60, 62, 63.
    QCOMPARE(CountsOf(TableOf(window), 0), (QList<int>{3, 2, 0, 0, 0, 0, 0}));
  }

  void aFileThatStopsIsShownUpToTheStopWithTheMessageAndOffset() {
    varnel::test::WriteBytes(song_, kStoppingSong);
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    QVERIFY(LabelOf(window, "StopLabel")->isVisible());
    const QString text = LabelOf(window, "StopLabel")->text();
    QVERIFY2(text.contains(QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kTruncated))), qPrintable(text));
    QVERIFY2(text.contains(QString::number(kStopOffset)), qPrintable(text));
    // The stop label stands above the table.
    QVERIFY(LabelOf(window, "StopLabel")->mapTo(window, QPoint(0, 0)).y() <
            TableOf(window)->mapTo(window, QPoint(0, 0)).y());
    // Read up to the stop: the two whole note-ons of Ch1, and their collision.
    QCOMPARE(TableOf(window)->rowCount(), 1);
    QCOMPARE(CountsOf(TableOf(window), 0), (QList<int>{2, 1, 0, 0, 0, 1, 0}));
    // The roll has the same two notes, the first ended by its note-off, the
    // second still sounding at the stop.
    const varnel::check::RollNotes& notes = *window->Check().notes[0];
    QCOMPARE(notes.size(), size_t{2});
    QCOMPARE(notes[0].end, uint64_t{96});
    QVERIFY(notes[1].collision);

    // A whole file again: no stop shown.
    varnel::test::WriteBytes(song_, kSong);
    ButtonOf(window, "UpdateButton")->click();
    QVERIFY(!LabelOf(window, "StopLabel")->isVisible());
  }

  void switchingWhilePlayingGoesOnAtTheSameTickAndTheCopyGoesWithTheWindow() {
    varnel::test::WriteBytes(song_, varnel::test::AsQByteArray(fixtures::ArpeggioFile()));
    ChooseSettings();
    TCheckWindow* window = OpenWindow();
    QVERIFY(ButtonOf(window, "OriginalButton")->isChecked());
    QVERIFY(window->ConvertedCopyPath().isEmpty());

    ButtonOf(window, "PlayButton")->click();
    const QString copy = window->ConvertedCopyPath();
    QVERIFY(QFile::exists(copy));
    QVERIFY(window->Player().IsPlaying());
    QVERIFY(window->PositionTimer.isActive());
    fixtures::RenderSeconds(window->Player().Device(SongVersion::kOriginal), 0.5);
    window->PositionTimerTimer();
    const int reached = window->Player().Position();
    QCOMPARE(window->PianoRoll()->PlayPosition(), std::optional<int>(reached));

    ButtonOf(window, "ConvertedButton")->click();
    QVERIFY(ButtonOf(window, "ConvertedButton")->isChecked());
    QVERIFY(!ButtonOf(window, "OriginalButton")->isChecked());
    QCOMPARE(window->Player().Chosen(), SongVersion::kConverted);
    QVERIFY(window->Player().IsPlaying());
    // Within one period of the window's timer (200 ms at 192 ticks a second).
    QVERIFY(qAbs(window->Player().Position() - reached) <= fixtures::kTicksPerSecond / 5);
    fixtures::RenderSeconds(window->Player().Device(SongVersion::kConverted), 0.25);
    QVERIFY(window->Player().Position() > reached);

    // The main window's player is untouched.
    QCOMPARE(Playing, 0);
    QVERIFY(!form1_->MediaPlayer1->DeviceOpen());

    const QString folder = QFileInfo(copy).path();
    window->close();
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!QFileInfo::exists(folder));
  }

  void ctrlTSwitchesTheVersion() {
    TCheckWindow* window = OpenWindowOnSong();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(window->Player().Chosen(), SongVersion::kOriginal);
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(window->Player().Chosen(), SongVersion::kConverted);
    QVERIFY(ButtonOf(window, "ConvertedButton")->isChecked());
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(window->Player().Chosen(), SongVersion::kOriginal);
    QVERIFY(ButtonOf(window, "OriginalButton")->isChecked());

    // Escape closes the window.
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
  }

  void aClickBesideTheRowsKeepsTheChannelShown() {
    TCheckWindow* window = OpenWindowOnSong();
    TableOf(window)->selectRow(1);
    QWidget* rows = TableOf(window)->viewport();
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(10, rows->height() - 5));
    QCOMPARE(window->ChosenChannel(), 1);
    QVERIFY(!window->NoteMap()->Mappings().empty());
  }

  void aFileThePlayerCannotTakeTurnsListeningOffAndSaysWhyInTheWindow() {
    varnel::test::WriteBytes(song_, kStoppingSong);
    TCheckWindow* window = OpenWindowOnSong();
    ButtonOf(window, "PlayButton")->click();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    QVERIFY2(LabelOf(window, "ListenLabel")->text().contains(QString::fromUtf8(varnel::text::kMidiFileUnplayable)),
             qPrintable(LabelOf(window, "ListenLabel")->text()));
    for (const char* name : {"OriginalButton", "ConvertedButton", "PlayButton", "StopButton"}) {
      QVERIFY2(!ButtonOf(window, name)->isEnabled(), name);
    }
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(window->Player().Chosen(), SongVersion::kOriginal);
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});

    // A whole file plays again after 更新.
    varnel::test::WriteBytes(song_, kSong);
    ButtonOf(window, "UpdateButton")->click();
    QVERIFY(ButtonOf(window, "PlayButton")->isEnabled());
    ButtonOf(window, "PlayButton")->click();
    QVERIFY(window->Player().IsPlaying());
    QVERIFY(LabelOf(window, "ListenLabel")->text().isEmpty());
  }

  // A converted copy that cannot be written whole turns listening off with
  // the reason, as one that cannot be created does: /dev/full takes no byte,
  // as a full disk.
  void aCopyThatCannotBeWrittenTurnsListeningOffWithTheReason_data() {
    QTest::addColumn<QString>("copy");
    QTest::addColumn<varnel::StopReason>("reason");
    QTest::newRow("not written") << QStringLiteral("/dev/full") << varnel::StopReason::kWriteFailed;
    QTest::newRow("not created") << QStringLiteral("missing/copy.mid") << varnel::StopReason::kCannotOpenOutput;
  }
  void aCopyThatCannotBeWrittenTurnsListeningOffWithTheReason() {
    QFETCH(QString, copy);
    QFETCH(varnel::StopReason, reason);
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
    const std::string copyPath = QFile::encodeName(QDir(dir_.path()).absoluteFilePath(copy)).toStdString();
    ChooseSettings();
    TCheckWindow window(TCheckWindow::Source{
        .inputFile = [this] { return song_.toStdString(); },
        .settings = [this] { return form1_->Settings(); },
        .readRunningStatus = [] {},
        .copyPath = [copyPath](const std::string&) { return copyPath; },
    });
    window.Reload();
    ButtonOf(&window, "PlayButton")->click();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
    QCOMPARE(LabelOf(&window, "ListenLabel")->text(),
             QStringLiteral("試聴できません: ") + QString::fromUtf8(varnel::StopMessage(reason)));
    QVERIFY(!window.Player().IsOpen());
    for (const char* name : {"OriginalButton", "ConvertedButton", "PlayButton", "StopButton"}) {
      QVERIFY2(!ButtonOf(&window, name)->isEnabled(), name);
    }
  }

  void aMissingSoundFontGetsTheMainPlayersMessage() {
    varnel::platform::Application->SetMediaDeviceOptions(
        varnel::SequencerOptions{.soundfont = dir_.filePath("none.sf2").toStdString(), .audio_drivers = {}});
    TCheckWindow* window = OpenWindowOnSong();
    ButtonOf(window, "PlayButton")->click();

    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});
    const ScriptedPrompts::Shown& error = Prompts().ShownPrompts()[0];
    QCOMPARE(error.kind, Kind::Error);
    QCOMPARE(error.caption, QStringLiteral("Varnel"));
    QVERIFY2(error.text.startsWith(QString::fromUtf8(varnel::text::kSoundFontMissing)), qPrintable(error.text));
    // Listening stays on: the user may install the soundfont and try again.
    QVERIFY(ButtonOf(window, "PlayButton")->isEnabled());
    QVERIFY(LabelOf(window, "ListenLabel")->text().isEmpty());
  }

  void shippedHelpExplainsTheWindow() {
    const QString help = QString::fromUtf8(varnel::test::ReadBytes(QStringLiteral(VARNEL_HELP_DOCUMENT)));
    for (const QString& words : {QStringLiteral("name=\"check\""), QStringLiteral("表示 → 変換の確認"),
                                 QStringLiteral("ファイルを選択してください"), QStringLiteral("Ctrl+T")}) {
      QVERIFY2(help.contains(words), qPrintable(words));
    }
  }

  // A muted note is drawn only faintly at its input key: the tooltip finds
  // it there, and not at its output key, where nothing is drawn.
  void theRollsTooltipDescribesOnlyNotesItDraws() {
    ChooseSettings();
    forms_->form2->CheckBox1->setChecked(true);  // Ch1 muted: its 62 would sound as 61 from 192 to 288
    varnel::check::PianoRollView* roll = OpenWindow()->PianoRoll();
    QCOMPARE(roll->NoteToolTip(roll->PointOf(240, 61)), QString());
    const QString original = roll->NoteToolTip(roll->PointOf(240, 62));
    QVERIFY2(original.contains(QStringLiteral("ミュート")), qPrintable(original));
    QVERIFY2(original.contains(QStringLiteral("ティック 192〜288")), qPrintable(original));
  }

  // A file that stops at running status while the settings do not read it
  // says how to go on, and the button beside the message does it.
  void aStopAtRunningStatusOffersTheOption() {
    varnel::test::WriteBytes(song_, varnel::test::AsQByteArray(varnel::test::Smf({varnel::test::Track({
                                        0x00, 0x90, 0x3C, 0x64,  // note-on 60
                                        0x60, 0x3C, 0x00,        // running status: note 60 ends
                                        0x00, 0xFF, 0x2F, 0x00,
                                    })})));
    TCheckWindow* window = OpenWindow();
    const QStringList lines = LabelOf(window, "StopLabel")->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QString::fromUtf8(varnel::StopMessage(varnel::StopReason::kRunningStatus))), qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("設定の「ランニングステータスを読む」をオンにすると変換できます"));
    QVERIFY(ButtonOf(window, "RunningStatusButton")->isVisible());
    QCOMPARE(ButtonOf(window, "RunningStatusButton")->text(), QStringLiteral("ランニングステータスを読む"));

    ButtonOf(window, "RunningStatusButton")->click();
    QVERIFY(forms_->form2->RunningStatusCheckBox->isChecked());
    QVERIFY(!LabelOf(window, "StopLabel")->isVisible());
    QVERIFY(!ButtonOf(window, "RunningStatusButton")->isVisible());
    QCOMPARE(CountsOf(TableOf(window), 0), (QList<int>{1, 0, 0, 0, 0, 0, 0}));
  }

  void tabReachesEveryControl() {
    TCheckWindow* window = OpenWindowOnSong();
    const QList<QWidget*> controls = {ButtonOf(window, "UpdateButton"),   TableOf(window),
                                      window->PianoRoll(),                ButtonOf(window, "OriginalButton"),
                                      ButtonOf(window, "ConvertedButton"), ButtonOf(window, "PlayButton"),
                                      ButtonOf(window, "StopButton")};
    QCOMPARE(varnel::test::TabVisits(ButtonOf(window, "UpdateButton"), controls), controls);
    for (QWidget* control : controls) {
      QVERIFY2(control->focusPolicy() & Qt::TabFocus, qPrintable(control->objectName()));
      QVERIFY(control->isEnabled());
    }
  }

 private:
  // The window's controls by their names in its form.
  static QPushButton* ButtonOf(TCheckWindow* window, const char* name) { return ChildOf<QPushButton>(window, name); }
  static QLabel* LabelOf(TCheckWindow* window, const char* name) { return ChildOf<QLabel>(window, name); }
  static QTableWidget* TableOf(TCheckWindow* window) { return ChildOf<QTableWidget>(window, "ChannelTable"); }
  template <typename Widget>
  static Widget* ChildOf(TCheckWindow* window, const char* name) {
    return varnel::test::NamedChild<Widget>(*window, QString::fromLatin1(name));
  }

  QAction* CheckItem() const { return form1_->MainMenu1->actions()[1]->menu()->actions()[0]; }
  TCheckWindow* Window() const { return form1_->findChild<TCheckWindow*>(); }

  void ChooseInput(const QString& path) {
    Prompts().QueueFileChoice(path);
    form1_->Button1->click();
    Prompts().Forget();
  }

  // Ch1 slope 0.5 around 60; Ch2 slope 2 around 60.
  void ChooseSettings() {
    forms_->form2->Edit1->setText("0.5");
    forms_->form2->Edit2->setText("2");
  }

  void ShortenOnCh1() {
    std::array<varnel::ChannelRepairs, varnel::kChannelCount> repairs{};
    repairs[0].collisions = varnel::CollisionRepair::kShorten;
    forms_->form2->Repairs.SetRepairs(repairs);
  }

  void DeclareCMajorOnCh1() {
    varnel::SettingsFields fields = forms_->form2->Fields();
    fields.scales[0] = varnel::Scale::Named(0, varnel::ScaleMode::kMajor);
    forms_->form2->SetFields(fields);
  }

  TCheckWindow* OpenWindow() {
    if (QString::fromStdString(form1_->InputFileName()).isEmpty()) ChooseInput(song_);
    CheckItem()->trigger();
    return Window();
  }

  TCheckWindow* OpenWindowOnSong() {
    ChooseSettings();
    return OpenWindow();
  }

  QString song_;
};

int RunCheckWindowTests(int argc, char** argv) {
  CheckWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "CheckWindowTest.moc"
