// The main window's player: 演奏 with a scripted open dialog, the control's
// buttons, the timer's ticks, the scroll bar and OFF, on a sequencer without
// audio output whose sound each test renders itself, faster than real time.
//
// The window's timer is stopped in these tests and a tick is a call of its
// handler, so that the position a test reads is the one it rendered to; one
// test lets the real timer run.
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "GuiTestSupport.h"
#include "platform/Application.h"
#include "platform/sequencer/SequencerMessages.h"
#include "SequencerTestSupport.h"
#include "ui/Varnel_.h"

using varnel::platform::ScriptedPrompts;
using varnel::platform::TButtonSet;
using varnel::platform::TMPBtnType;
using varnel::platform::TMPModes;
using varnel::test::Forms;
using varnel::test::Prompts;
using Kind = ScriptedPrompts::Kind;
namespace fixtures = varnel::test;

Q_DECLARE_METATYPE(std::function<void(TForm1&)>)

using fixtures::kTickSlack;
using fixtures::TicksIn;

class PlayerTest : public varnel::test::WindowTest {
  Q_OBJECT

 private slots:
  void init() {
    WindowTest::init();
    form1_->Timer1.stop();
    arpeggio_ = dir_.filePath("arpeggio.mid");
    varnel::test::WriteBytes(arpeggio_, varnel::test::AsQByteArray(fixtures::ArpeggioFile()));
  }

  void playOpensTheFileAndPlaysIt() {
    OpenWithPlayButton(arpeggio_);
    QCOMPARE(form1_->Memo1->Lines(), QStringList{arpeggio_});
    QCOMPARE(form1_->Label2->text(), QStringLiteral("play") + arpeggio_);
    QCOMPARE(Playing, 1);
    QCOMPARE(form1_->ScrollBar1->minimum(), 0);
    QCOMPARE(form1_->ScrollBar1->maximum(), fixtures::kArpeggioLength);
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpStopped);
    QVERIFY(ButtonIsUsable(TMPBtnType::btPlay));
    QVERIFY(!ButtonIsUsable(TMPBtnType::btStop));
    // The player's file is its own: the conversion's input is untouched.
    QCOMPARE(QString::fromStdString(form1_->InputFileName()), QString());
    // Opening does not start playing.
    QVERIFY(Render(0.25) < fixtures::kSilent);

    Press(TMPBtnType::btPlay);
    QVERIFY(Render(0.5) > fixtures::kAudible);
    form1_->Timer1Timer();

    QVERIFY(qAbs(form1_->ScrollBar1->value() - TicksIn(0.5)) <= kTickSlack);
    QCOMPARE(form1_->ScrollBar1->value(), form1_->MediaPlayer1->Position());
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpPlaying);
    QVERIFY(!ButtonIsUsable(TMPBtnType::btPlay));
  }

  void theRunningTimerMovesTheBar() {
    OpenWithPlayButton(arpeggio_);
    Press(TMPBtnType::btPlay);
    Render(0.5);
    QCOMPARE(form1_->ScrollBar1->value(), 0);
    form1_->Timer1.start();
    QTRY_COMPARE_WITH_TIMEOUT(form1_->ScrollBar1->value(), form1_->MediaPlayer1->Position(), 1000);
    QVERIFY(form1_->ScrollBar1->value() > 0);
  }

  void pauseHoldsThePosition() {
    OpenWithPlayButton(arpeggio_);
    Press(TMPBtnType::btPlay);
    Render(0.6);
    Press(TMPBtnType::btPause);
    form1_->Timer1Timer();
    const int held = form1_->ScrollBar1->value();
    QVERIFY(qAbs(held - TicksIn(0.6)) <= kTickSlack);

    Render(1.5);  // the held note rings out
    form1_->Timer1Timer();
    QCOMPARE(form1_->ScrollBar1->value(), held);
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpPaused);
    QVERIFY(Render(0.25) < fixtures::kSilent);

    // Pause again goes on from there.
    Press(TMPBtnType::btPause);
    Render(0.25);
    form1_->Timer1Timer();
    QVERIFY(qAbs(form1_->ScrollBar1->value() - (held + TicksIn(0.25))) <= kTickSlack);
  }

  void stopWindsBackToTheStart() {
    OpenWithPlayButton(arpeggio_);
    Press(TMPBtnType::btPlay);
    Render(1.0);
    Press(TMPBtnType::btStop);
    QCOMPARE(form1_->MediaPlayer1->Position(), 0);
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpStopped);
    Render(2.0);  // the held note rings out, and nothing plays on
    QVERIFY(Render(0.25) < fixtures::kSilent);
    QCOMPARE(form1_->MediaPlayer1->Position(), 0);
    form1_->Timer1Timer();
    QCOMPARE(form1_->ScrollBar1->value(), 0);

    Press(TMPBtnType::btPlay);
    QVERIFY(Render(0.25) > fixtures::kAudible);
    QVERIFY(qAbs(form1_->MediaPlayer1->Position() - TicksIn(0.25)) <= kTickSlack);
  }

  void movingTheBarSeeks_data() {
    QTest::addColumn<std::function<void(TForm1&)>>("bringToState");
    QTest::addColumn<TMPModes>("mode");
    QTest::newRow("stopped") << std::function<void(TForm1&)>([](TForm1&) {}) << TMPModes::mpStopped;
    QTest::newRow("paused") << std::function<void(TForm1&)>([](TForm1& form) {
      form.MediaPlayer1->Play();
      fixtures::RenderSeconds(form.MediaPlayer1->Device(), 0.5);
      form.MediaPlayer1->Pause();
    }) << TMPModes::mpPaused;
    QTest::newRow("playing") << std::function<void(TForm1&)>([](TForm1& form) {
      form.MediaPlayer1->Play();
      fixtures::RenderSeconds(form.MediaPlayer1->Device(), 0.5);
    }) << TMPModes::mpPlaying;
  }
  void movingTheBarSeeks() {
    QFETCH(std::function<void(TForm1&)>, bringToState);
    QFETCH(TMPModes, mode);
    OpenWithPlayButton(arpeggio_);
    bringToState(*form1_);
    constexpr int kTarget = 300;

    // As a drag does: the slider moves and reports the move.
    form1_->ScrollBar1->setSliderPosition(kTarget);
    QCOMPARE(form1_->MediaPlayer1->Position(), kTarget);
    QCOMPARE(form1_->MediaPlayer1->Mode(), mode);

    if (mode != TMPModes::mpPlaying) Press(TMPBtnType::btPlay);
    Render(0.25);
    form1_->Timer1Timer();
    QVERIFY(qAbs(form1_->ScrollBar1->value() - (kTarget + TicksIn(0.25))) <= kTickSlack);
  }

  void theTickAfterTheEndStopsAndWindsBack() {
    OpenWithPlayButton(arpeggio_);
    Press(TMPBtnType::btPlay);
    Render(1.9);
    form1_->Timer1Timer();
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpPlaying);

    Render(0.2);  // past the end
    QCOMPARE(form1_->MediaPlayer1->Position(), fixtures::kArpeggioLength);
    form1_->Timer1Timer();
    QCOMPARE(form1_->MediaPlayer1->Position(), 0);
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpStopped);
    QVERIFY(ButtonIsUsable(TMPBtnType::btPlay));
    QVERIFY(!ButtonIsUsable(TMPBtnType::btPause));
    form1_->Timer1Timer();
    QCOMPARE(form1_->ScrollBar1->value(), 0);

    // and Play plays it again from the start
    Press(TMPBtnType::btPlay);
    QVERIFY(Render(0.25) > fixtures::kAudible);
    QVERIFY(qAbs(form1_->MediaPlayer1->Position() - TicksIn(0.25)) <= kTickSlack);
  }

  void offStopsTheTimerFromMovingTheBar() {
    OpenWithPlayButton(arpeggio_);
    Press(TMPBtnType::btPlay);
    Render(0.5);
    form1_->Timer1Timer();
    const int shown = form1_->ScrollBar1->value();
    QVERIFY(shown > 0);

    QTest::mouseClick(form1_->Button5, Qt::LeftButton);
    QCOMPARE(Playing, 0);
    QVERIFY(!form1_->MediaPlayer1->DeviceOpen());
    QCOMPARE(form1_->MediaPlayer1->UsableButtons(), TButtonSet());

    form1_->Timer1Timer();
    form1_->ScrollBar1->setSliderPosition(shown + 20);
    form1_->Timer1Timer();
    QCOMPARE(form1_->ScrollBar1->value(), shown + 20);  // where the user left it
    QVERIFY(!form1_->MediaPlayer1->DeviceOpen());
    QCOMPARE(Prompts().ShownOfKind(Kind::Error).size(), size_t{0});

    // OFF again closes nothing.
    QTest::mouseClick(form1_->Button5, Qt::LeftButton);
    QCOMPARE(Playing, 0);
    QCOMPARE(Prompts().ShownOfKind(Kind::Error).size(), size_t{0});
  }

  void withNothingOpenedTheTimerAndTheBarDoNothing() {
    form1_->Timer1Timer();
    form1_->ScrollBar1->setSliderPosition(100);  // the end of the range, too
    form1_->Timer1Timer();

    QCOMPARE(form1_->ScrollBar1->value(), 100);
    QCOMPARE(form1_->ScrollBar1->maximum(), 100);
    QCOMPARE(Playing, 0);
    QVERIFY(!form1_->MediaPlayer1->DeviceOpen());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
  }

  // The open fails in the device: Playing and the bar's range stay, the
  // device error is shown in the exception box, and with no device open the
  // timer and the bar do nothing, without a box at every tick.
  void aFailedOpenLeavesPlayingAndTheRangeAsTheyWere_data() {
    QTest::addColumn<bool>("openedBefore");
    QTest::newRow("first open") << false;
    QTest::newRow("after a file was open") << true;
  }
  void aFailedOpenLeavesPlayingAndTheRangeAsTheyWere() {
    QFETCH(bool, openedBefore);
    if (openedBefore) {
      OpenWithPlayButton(arpeggio_);
      Press(TMPBtnType::btPlay);
      Render(0.5);
      form1_->Timer1Timer();
    }
    const int playingBefore = Playing;
    const int maximumBefore = form1_->ScrollBar1->maximum();
    const QString notMidi = dir_.filePath("notes.txt");
    varnel::test::WriteBytes(notMidi, "only words, not a Standard MIDI File\n");
    Prompts().Forget();

    OpenWithPlayButton(notMidi);

    const auto errors = Prompts().ShownOfKind(Kind::Error);
    QCOMPARE(errors.size(), size_t{1});
    QCOMPARE(errors[0].caption, QStringLiteral("Varnel"));
    const QString headline = QString::fromUtf8(varnel::text::kMidiFileUnplayable) + QStringLiteral(": ") + notMidi;
    QVERIFY2(errors[0].text.startsWith(headline), qPrintable(errors[0].text));
    // The steps before the open happened.
    QCOMPARE(form1_->Memo1->Lines().constLast(), notMidi);
    QCOMPARE(form1_->Label2->text(), QStringLiteral("play") + notMidi);
    QCOMPARE(Playing, playingBefore);
    QCOMPARE(form1_->ScrollBar1->maximum(), maximumBefore);
    QVERIFY(!form1_->MediaPlayer1->DeviceOpen());
    QCOMPARE(form1_->MediaPlayer1->UsableButtons(), TButtonSet());

    form1_->Timer1Timer();
    form1_->ScrollBar1->setSliderPosition(maximumBefore);
    form1_->Timer1Timer();
    QCOMPARE(form1_->ScrollBar1->value(), maximumBefore);  // where the user left it
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{2});  // the open dialog and the one box

    // A good file opens again.
    OpenWithPlayButton(arpeggio_);
    QCOMPARE(Playing, 1);
    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpStopped);
  }

  // A cancelled 演奏 dialog leaves the player as it was: playing on from
  // where it was, with the same file, label, bar and log.
  void cancellingPlayLeavesThePlayerPlaying() {
    OpenWithPlayButton(arpeggio_);
    Press(TMPBtnType::btPlay);
    Render(0.5);
    form1_->Timer1Timer();
    const int position = form1_->MediaPlayer1->Position();
    const QStringList log = form1_->Memo1->Lines();

    Prompts().QueueFileCancel();
    QTest::mouseClick(form1_->Button4, Qt::LeftButton);

    QCOMPARE(form1_->MediaPlayer1->Mode(), TMPModes::mpPlaying);
    QCOMPARE(form1_->MediaPlayer1->Position(), position);
    QCOMPARE(form1_->MediaPlayer1->FileName, arpeggio_);
    QCOMPARE(form1_->Label2->text(), QStringLiteral("play") + arpeggio_);
    QCOMPARE(form1_->ScrollBar1->maximum(), fixtures::kArpeggioLength);
    QCOMPARE(form1_->Memo1->Lines(), log);
    QCOMPARE(Playing, 1);
    QVERIFY(Render(0.25) > fixtures::kAudible);
    QCOMPARE(Prompts().ShownOfKind(Kind::Error).size(), size_t{0});
    // The dialog offered the file it had opened.
    QCOMPARE(Prompts().ShownOfKind(Kind::FileDialog).back().fileRequest.fileName, arpeggio_);
  }

  void cancellingTheFirstPlayOpensNothing() {
    Prompts().QueueFileCancel();
    QTest::mouseClick(form1_->Button4, Qt::LeftButton);

    QCOMPARE(Playing, 0);
    QVERIFY(!form1_->MediaPlayer1->DeviceOpen());
    QCOMPARE(form1_->Label2->text(), QStringLiteral("play file"));
    QCOMPARE(form1_->ScrollBar1->maximum(), 100);
    QCOMPARE(form1_->Memo1->Lines(), QStringList());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{1});  // the dialog alone
  }

  // The help tells the user about every device error the player can show.
  void shippedHelpExplainsEveryPlayerMessage() {
    const QString help = QString::fromUtf8(varnel::test::ReadBytes(QStringLiteral(VARNEL_HELP_DOCUMENT)));
    QVERIFY(help.contains(QStringLiteral("name=\"player\"")));
    namespace text = varnel::text;
    for (const char* message : {text::kSoundFontMissing, text::kSoundFontUnreadable, text::kSynthUnavailable,
                                text::kSynthLibraryUnusable, text::kNoAudioOutput, text::kMidiFileUnreadable,
                                text::kMidiFileUnplayable, text::kDeviceNotOpen}) {
      QVERIFY2(help.contains(QString::fromUtf8(message)), message);
    }
  }

 private:
  // 演奏, choosing `path` in the open dialog, clicked with the mouse as a
  // user does; a device error reaches the exception display.
  void OpenWithPlayButton(const QString& path) {
    Prompts().QueueFileChoice(path);
    QTest::mouseClick(form1_->Button4, Qt::LeftButton);
  }

  void Press(TMPBtnType button) {
    QVERIFY2(ButtonIsUsable(button), "the button is disabled");
    QTest::mouseClick(form1_->MediaPlayer1->Button(button), Qt::LeftButton);
  }

  bool ButtonIsUsable(TMPBtnType button) const { return form1_->MediaPlayer1->Button(button)->isEnabled(); }

  // Advances the player's synth; the loudest sample.
  float Render(double seconds) { return fixtures::RenderSeconds(form1_->MediaPlayer1->Device(), seconds); }

  QString arpeggio_;
};

int RunPlayerTests(int argc, char** argv) {
  PlayerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PlayerTest.moc"
