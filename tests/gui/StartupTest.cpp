// What comes before the main window appears and what waits: nothing of
// FluidSynth is loaded until the player opens its first file, a
// synthesizer library that cannot be used is said in a box then and the
// window goes on, the settings dialog is made by its first use, and work
// queued for after a window's first paint runs after that paint.
//
// A suite of its own, run in a process of its own: once FluidSynth's
// library is opened it stays for the rest of the process, so the first
// test must run before anything here plays.
#include <QFile>
#include <QTest>
#include <QWidget>
#include <memory>

#include "GuiTestSupport.h"
#include "SequencerTestSupport.h"
#include "platform/Application.h"
#include "platform/Startup.h"
#include "platform/sequencer/SequencerMessages.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

using varnel::platform::ScriptedPrompts;
using varnel::platform::TButtonSet;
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

  void workForAfterTheFirstPaintRunsOnceBehindIt() {
    QWidget window;
    window.resize(200, 100);
    PaintLog log;
    window.installEventFilter(&log);
    varnel::platform::AfterFirstPaint(window, [&log] { log.entries << QStringLiteral("work"); });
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
