// What comes before the main window appears and what waits: nothing of
// FluidSynth is loaded until the player opens its first file, a
// synthesizer library that cannot be used is said in a box then and the
// window goes on, the settings dialog is made by its first use, work
// queued for after a window's first paint runs after that paint, the
// player's icons, taken when it is polished, are the style's, and the log
// shows no text in any font but its own.
//
// A suite of its own, run in a process of its own: once FluidSynth's
// library is opened it stays for the rest of the process, so the first
// test must run before anything here plays.
#include <QFile>
#include <QFontMetrics>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>

#include "GuiTestSupport.h"
#include "SequencerTestSupport.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/MediaPlayer.h"
#include "platform/Startup.h"
#include "platform/sequencer/SequencerMessages.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using varnel::platform::ScriptedPrompts;
using varnel::platform::TButtonSet;
using varnel::platform::TMPBtnType;
using varnel::test::Forms;
using varnel::test::Prompts;
using Kind = ScriptedPrompts::Kind;

namespace {

// The libraries in this process's memory that only FluidSynth brings.
QStringList SynthLibrariesLoaded() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) qFatal("cannot read /proc/self/maps");
  const QByteArray mapped = maps.readAll();
  QStringList loaded;
  for (const char* library :
       {"/libfluidsynth.so.", "/libSDL2-2.0.so.", "/libjack.so.", "/libsndfile.so.", "/libinstpatch-1.0.so."}) {
    if (mapped.contains(library)) loaded << QString::fromLatin1(library);
  }
  return loaded;
}

// Sees paints and the work queued behind the first, in their order.
class PaintLog : public QObject {
 public:
  QStringList entries;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) entries << QStringLiteral("paint");
    return false;
  }
};

// What the log showed at each of its paints: its font's family when it
// had text in it.
class LogPaintLog : public QObject {
 public:
  explicit LogPaintLog(TForm1& form1) : form1_(form1) { form1.Memo1->viewport()->installEventFilter(this); }
  int paints = 0;
  QStringList fontsOfText;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    ++paints;
    if (!form1_.Memo1->document()->isEmpty()) fontsOfText << form1_.Memo1->font().family();
    return false;
  }

 private:
  TForm1& form1_;
};

// The picture of an icon at the player's size, to compare icons by.
QImage Picture(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); }

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    arpeggio_ = dir_.filePath("arpeggio.mid");
    varnel::test::WriteBytes(arpeggio_, varnel::test::AsQByteArray(varnel::test::ArpeggioFile()));
  }
  void cleanup() {
    varnel::platform::Application->SetMediaDeviceOptions(varnel::SequencerOptions{.audio_drivers = {}});
    QCOMPARE(Prompts().UnansweredCount(), 0);
  }

  // First: nothing before it may have played.
  void fluidSynthIsLoadedByThePlayersFirstFile() {
    QCOMPARE(SynthLibrariesLoaded(), QStringList());
    Forms forms;
    forms.form1->show();
    QVERIFY(QTest::qWaitForWindowExposed(forms.form1));
    QTest::qWait(50);  // whatever the window queued for after it appeared
    QCOMPARE(SynthLibrariesLoaded(), QStringList());

    OpenWithPlayButton(*forms.form1, arpeggio_);
    QVERIFY(forms.form1->MediaPlayer1->DeviceOpen());
    QVERIFY(SynthLibrariesLoaded().contains(QStringLiteral("/libfluidsynth.so.")));
  }

  void anUnusableSynthLibraryIsSaidInABoxOnPlayAndTheWindowGoesOn() {
    const QString library = QStringLiteral("libvarnel-test-no-such-synth.so.0");
    varnel::platform::Application->SetMediaDeviceOptions(
        varnel::SequencerOptions{.audio_drivers = {}, .synth_library = library.toStdString()});
    Forms forms;
    TForm1& form1 = *forms.form1;

    for (int attempt = 1; attempt <= 2; ++attempt) {
      OpenWithPlayButton(form1, arpeggio_);
      const auto errors = Prompts().ShownOfKind(Kind::Error);
      QCOMPARE(errors.size(), size_t(attempt));  // each 演奏 tries again
      QCOMPARE(errors.back().caption, QStringLiteral("Varnel"));
      const QString headline = QString::fromUtf8(varnel::text::kSynthLibraryUnusable) + QStringLiteral(": ") + library;
      QCOMPARE(errors.back().text.section(QLatin1Char('\n'), 0, 0), headline);
      QVERIFY2(errors.back().text.contains(QStringLiteral("cannot open shared object file")),
               qPrintable(errors.back().text));
      QCOMPARE(Playing, 0);
      QVERIFY(!form1.MediaPlayer1->DeviceOpen());
      QCOMPARE(form1.MediaPlayer1->UsableButtons(), TButtonSet());
    }

    // The rest of the window works as before.
    Prompts().QueueFileChoice(arpeggio_);
    QTest::mouseClick(form1.Button1, Qt::LeftButton);
    QVERIFY(form1.windowTitle().endsWith(arpeggio_));
    form1.Timer1Timer();
    QCOMPARE(Prompts().ShownOfKind(Kind::Error).size(), size_t{2});
  }

  void theSettingsDialogIsMadeByItsFirstUse() {
    TForm1 form1;
    Form1 = &form1;
    Form2 = nullptr;
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    QCOMPARE(Form2, nullptr);

    // A conversion reads the dialog's fields as they are when it is made.
    const varnel::SettingsFields read = form1.Settings();
    QVERIFY(Form2 != nullptr);
    QCOMPARE(&SettingsForm(), Form2);
    const TForm2 fresh;
    QVERIFY(read.texts == fresh.Fields().texts);
    QVERIFY(read.checks == fresh.Fields().checks);
    QCOMPARE(read.readRunningStatus, fresh.Fields().readRunningStatus);
    Form1 = nullptr;
    Form2 = nullptr;  // the application keeps it, as it keeps every form it made
  }

  // Taken when the player is polished, they are the style's all the same.
  void thePlayersIconsAreTheStyles() {
    varnel::platform::TMediaPlayer player;
    player.resize(200, 20);
    player.show();
    QVERIFY(QTest::qWaitForWindowExposed(&player));

    const std::pair<TMPBtnType, QStyle::StandardPixmap> icons[] = {
        {TMPBtnType::btPlay, QStyle::SP_MediaPlay},
        {TMPBtnType::btPause, QStyle::SP_MediaPause},
        {TMPBtnType::btStop, QStyle::SP_MediaStop},
        {TMPBtnType::btNext, QStyle::SP_MediaSkipForward},
        {TMPBtnType::btPrev, QStyle::SP_MediaSkipBackward},
        {TMPBtnType::btStep, QStyle::SP_MediaSeekForward},
        {TMPBtnType::btBack, QStyle::SP_MediaSeekBackward},
    };
    for (const auto& [button, standard] : icons) {
      const QImage expected = Picture(player.style()->standardIcon(standard, nullptr, player.Button(button)));
      QVERIFY(!expected.isNull());
      QCOMPARE(Picture(player.Button(button)->icon()), expected);
    }
    // Record and eject have no icon of the style's: they show a sign.
    for (TMPBtnType button : {TMPBtnType::btRecord, TMPBtnType::btEject}) {
      QVERIFY(player.Button(button)->icon().isNull());
      QVERIFY(!player.Button(button)->text().isEmpty());
    }
  }

  // An empty log looks the same in the form's font as in its own only if
  // the two fonts' lines are equally high.
  void theTwoFormFontsHaveEquallyHighLines() {
    const QFontMetrics proportional(varnel::platform::FormFont(varnel::platform::kProportionalGothic, 12));
    const QFontMetrics fixed(varnel::platform::FormFont(varnel::platform::kFixedGothic, 12));
    QCOMPARE(fixed.ascent(), proportional.ascent());
    QCOMPARE(fixed.descent(), proportional.descent());
    QCOMPARE(fixed.lineSpacing(), proportional.lineSpacing());
  }

  void theLogShowsTextOnlyInItsOwnFont_data() {
    QTest::addColumn<bool>("startFile");
    QTest::newRow("empty at start") << false;
    QTest::newRow("a start file's name in it") << true;
  }
  void theLogShowsTextOnlyInItsOwnFont() {
    QFETCH(bool, startFile);
    Forms forms;
    TForm1& form1 = *forms.form1;
    LogPaintLog log(form1);
    if (startFile) form1.OpenStartFile(arpeggio_);
    form1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form1));
    QTRY_VERIFY(log.paints > 0);
    QTRY_COMPARE(form1.Memo1->font().family(), varnel::platform::kFixedGothic);

    form1.Memo1->AddLine(QStringLiteral("Abc 日本語"));
    QTRY_VERIFY(log.fontsOfText.size() >= (startFile ? 2 : 1));
    QCOMPARE(log.fontsOfText.count(varnel::platform::kFixedGothic), log.fontsOfText.size());
    QCOMPARE(form1.Memo1->font().pixelSize(), 12);
  }

  void workForAfterTheFirstPaintRunsOnceBehindIt() {
    QWidget window;
    window.resize(200, 100);
    PaintLog log;
    window.installEventFilter(&log);
    varnel::platform::AfterFirstPaint(window, [&entries = log.entries] { entries << QStringLiteral("work"); });
    QTest::qWait(20);
    QCOMPARE(log.entries, QStringList());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(log.entries.contains(QStringLiteral("work")));
    QCOMPARE(log.entries.constFirst(), QStringLiteral("paint"));
    window.repaint();
    QTest::qWait(20);
    QCOMPARE(log.entries.count(QStringLiteral("work")), 1);
  }

 private:
  // 演奏, choosing `path` in the open dialog.
  static void OpenWithPlayButton(TForm1& form1, const QString& path) {
    Prompts().QueueFileChoice(path);
    QTest::mouseClick(form1.Button4, Qt::LeftButton);
  }

  QTemporaryDir dir_;
  QString arpeggio_;
};

int RunStartupTests(int argc, char** argv) {
  StartupTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "StartupTest.moc"
