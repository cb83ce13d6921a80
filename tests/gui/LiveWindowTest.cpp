// The menu ライブ on the main window, offscreen, against a JACK server of the
// suite's own (jackd's dummy driver, which needs no sound card): a probe of
// two clients sends MIDI into the window's client and records what comes
// out. The window finds the server as a user's would, as JACK's default
// server, which JACK_DEFAULT_SERVER names here.
//
// A program of its own (gui_live_tests): the probe links JACK's library,
// which the window's own tests must not find loaded at start.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "JackTestSupport.h"
#include "SequencerTestSupport.h"
#include "engine/ChannelSettings.h"
#include "live/LiveMessages.h"
#include "platform/Application.h"
#include "live/JackLive.h"
#include "platform/StatusBar.h"
#include "ui/LiveMenu.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"
#if VARNEL_WATCHES_ALLOCATIONS
#include "AllocationWatch.h"
#endif

using varnel::liveplay::TLivePlay;
using varnel::platform::ScriptedPrompts;
using varnel::test::JackServer;
using varnel::test::MenuTexts;
using varnel::test::MidiProbe;
using varnel::test::Prompts;
using varnel::test::ReceivedEvent;
using varnel::test::ScopedEnv;
using varnel::test::ScriptedEvent;
using Kind = ScriptedPrompts::Kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The received events' bytes, one event a line: "90 3A 64".
QString Bytes(const std::vector<ReceivedEvent>& events) {
  QStringList lines;
  for (const ReceivedEvent& event : events) {
    QStringList bytes;
    for (const uint8_t byte : event.bytes) bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    lines << bytes.join(QLatin1Char(' '));
  }
  return lines.join(QLatin1Char('\n'));
}

// Ch1 mirrored around `base`, every other channel as it is; Ch3 keeps its
// register where `keepRegister` (which live play does not do).
varnel::SettingsFields MirrorOfChannel1(const char* base, bool keepRegister = false) {
  varnel::SettingsFields fields = varnel::SettingsFields::Defaults();
  fields.SlopeText(0) = "-1";
  fields.BaseText(0) = base;
  fields.repairs[2].keepRegister = keepRegister;
  return fields;
}

}  // namespace

class LiveWindowTest : public varnel::test::WindowTest {
  Q_OBJECT

 private slots:
  void initTestCase() {
    server_ = std::make_unique<JackServer>(varnel::test::UniqueName("window"));
    QVERIFY2(server_->Started(), server_->Problem().c_str());
  }
  void cleanupTestCase() { server_.reset(); }

  void init() {
    WindowTest::init();
    defaultServer_.emplace("JACK_DEFAULT_SERVER", server_->Name());
    probe_ = std::make_unique<MidiProbe>(server_->Name());
    QVERIFY(probe_->Opened());
    seen_ = 0;
  }
  void cleanup() {
    WindowTest::cleanup();  // the window goes first, then what it played into
    probe_.reset();
    defaultServer_.reset();
  }

  void menuIsTheLastOfToolsWithItsItems() {
    auto* tools = form1_->MainMenu1->findChild<QMenu*>(QStringLiteral("Tools1"));
    QVERIFY(tools != nullptr);
    QCOMPARE(MenuTexts(tools), (QStringList{"一括変換(&B)…", "音階(&K)…", "-", "ライブ(&L)"}));
    QCOMPARE(tools->actions().last()->menu(), Menu());
    QCOMPARE(Menu()->title(), QStringLiteral("ライブ(&L)"));
    QCOMPARE(MenuTexts(Menu()),
             (QStringList{"開始(&S)", "停止(&T)", "-", "入力(&I)", "出力(&O)", "-", "モニター(&M)", "パニック(&P)"}));
    QVERIFY(Item("liveMonitor1")->isCheckable());
    QVERIFY(!Item("liveMonitor1")->isChecked());
    ExpectNotLive();
  }

  void startWithoutAServerSaysSoAndChangesNothing() {
    const ScopedEnv noServer("JACK_DEFAULT_SERVER", varnel::test::UniqueName("nobody"));
    form1_->StatusBar1->SetSimpleText(QStringLiteral("/tmp/out.MID"));
    Item("liveStart1")->trigger();

    const auto shown = Prompts().ShownPrompts();
    QCOMPARE(shown.size(), size_t{1});
    QCOMPARE(shown[0].kind, Kind::Message);
    QCOMPARE(shown[0].text, QString::fromUtf8(varnel::text::kJackNoServer) + QLatin1Char('\n') +
                                QString::fromStdString(varnel::text::JackNoServerHint("varnel")));
    QVERIFY(shown[0].text.contains(QStringLiteral("pw-jack varnel")));
    QCOMPARE(form1_->StatusBar1->SimpleText(), QStringLiteral("/tmp/out.MID"));
    ExpectNotLive();
  }

  void theSubmenusListOtherClientsPortsAndTickTheConnectedOnes() {
    Start();
    const QString send = QString::fromStdString(probe_->SendPort());
    const QString receive = QString::fromStdString(probe_->ReceivePort());
    QCOMPARE(PortItems(Inputs()), QStringList{send});
    QCOMPARE(PortItems(Outputs()), QStringList{receive});
    QCOMPARE(TickedPorts(Inputs()), QStringList());

    // The server's graph takes a connection in its next cycle: until then the
    // ports may still be seen as they were.
    Choose(Inputs(), send);
    Choose(Outputs(), receive);
    QTRY_COMPARE(TickedPorts(Inputs()), QStringList{send});
    QTRY_COMPARE(TickedPorts(Outputs()), QStringList{receive});
    QTRY_VERIFY(probe_->ReceiverConnected());

    // A ticked port is disconnected.
    Choose(Outputs(), receive);
    QTRY_COMPARE(TickedPorts(Outputs()), QStringList());
    QTRY_VERIFY(!probe_->ReceiverConnected());
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
  }

  // The settings dialog's settings map the notes; new ones, handed over by
  // a loaded preset or by the dialog's OK, end a held note where it started
  // and map the next note anew.
  void notesFollowTheSettingsDialogAndAHeldNoteEndsWhereItStarted_data() {
    QTest::addColumn<bool>("byOk");
    QTest::newRow("loaded (FieldsLoaded)") << false;
    QTest::newRow("the dialog's OK (finished)") << true;
  }
  void notesFollowTheSettingsDialogAndAHeldNoteEndsWhereItStarted() {
    QFETCH(bool, byOk);
    form2_->SetFields(MirrorOfChannel1("60"));
    StartConnected();

    Send({{10, {0x90, 62, 100}}, {20, {0x91, 62, 90}}});
    const std::vector<ReceivedEvent> first = Next(2);
    QCOMPARE(Bytes(first), QStringLiteral("90 3A 64\n91 3E 5A"));  // 62 mirrored around 60 is 58; Ch2 as it is
    QCOMPARE(first[0].frame, jack_nframes_t{10});
    QCOMPARE(first[1].frame, jack_nframes_t{20});

    if (byOk) {
      form2_->Edit17->setText(QStringLiteral("64"));  // Ch1's base
      form2_->accept();
    } else {
      form2_->SetFields(MirrorOfChannel1("64"));
    }
    Send({{5, {0x80, 62, 64}}, {6, {0x90, 62, 80}}, {7, {0x90, 62, 0}}});
    QCOMPARE(Bytes(Next(3)), QStringLiteral("80 3A 40\n90 42 50\n90 42 00"));  // ends on 58, then 62 → 66
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
  }

  void aFieldThatIsNotANumberIsSaidAndLivePlayKeepsItsSettings() {
    form2_->SetFields(MirrorOfChannel1("60"));
    StartConnected();
    form2_->Edit17->setText(QStringLiteral("6x"));  // Ch1's base
    form2_->accept();
    const auto said = Prompts().ShownOfKind(Kind::Message);
    QCOMPARE(said.size(), size_t{1});
    QVERIFY2(said[0].text.contains(QStringLiteral("6x")), qPrintable(said[0].text));
    QVERIFY2(said[0].text.endsWith(QStringLiteral("\nライブは前の設定のまま続けます")), qPrintable(said[0].text));
    QVERIFY(LivePlay().IsLive());
    Send({{0, {0x90, 62, 100}}});
    QCOMPARE(Bytes(Next(1)), QStringLiteral("90 3A 64"));
  }

  void panicEndsEveryNoteOnEveryChannel() {
    form2_->SetFields(MirrorOfChannel1("60"));
    StartConnected();
    Send({{0, {0x90, 62, 100}}, {1, {0x90, 64, 100}}, {2, {0x92, 70, 100}}});
    QCOMPARE(Bytes(Next(3)), QStringLiteral("90 3A 64\n90 38 64\n92 46 64"));

    Item("livePanic1")->trigger();
    QStringList expected = {"80 38 40", "80 3A 40", "B0 7B 00", "B1 7B 00", "82 46 40", "B2 7B 00"};
    for (int channel = 3; channel < 16; ++channel) expected << QStringLiteral("B%1 7B 00").arg(channel, 0, 16).toUpper();
    QCOMPARE(Bytes(Next(expected.size())), expected.join(QLatin1Char('\n')));

    // Forgotten: their own note-offs later go by the settings, as for any
    // note-off with no note-on remembered.
    Send({{0, {0x80, 62, 0}}});
    QCOMPARE(Bytes(Next(1)), QStringLiteral("80 3A 00"));
  }

  void stopEndsWhatSoundsAndTheWindowIsAsBefore() {
    form2_->SetFields(MirrorOfChannel1("60"));
    form1_->StatusBar1->SetSimpleText(QStringLiteral("/tmp/out.MID"));
    StartConnected();
    Send({{0, {0x90, 62, 100}}, {1, {0x95, 40, 100}}});
    QCOMPARE(Bytes(Next(2)), QStringLiteral("90 3A 64\n95 28 64"));

    Item("liveStop1")->trigger();
    QCOMPARE(Bytes(Next(2)), QStringLiteral("80 3A 40\n85 28 40"));
    ExpectNotLive();
    QCOMPARE(form1_->StatusBar1->SimpleText(), QStringLiteral("/tmp/out.MID"));
    // Started again, it connects anew.
    StartConnected();
    Send({{0, {0x90, 62, 100}}});
    QCOMPARE(Bytes(Next(1)), QStringLiteral("90 3A 64"));
  }

  void theStatusBarShowsLiveWithCountsBesideItsOwnText() {
    form1_->StatusBar1->SetSimpleText(QStringLiteral("/tmp/out.MID"));
    StartConnected();
    QLabel* status = Status();
    QVERIFY(status->isVisibleTo(form1_));
    QCOMPARE(status->text(), QStringLiteral("ライブ  0 件/秒  xrun 0"));
    const QRegularExpression counts(QStringLiteral("^ライブ  (\\d+) 件/秒  xrun (\\d+)$"));

    Send({{0, {0x90, 60, 100}}, {1, {0x80, 60, 0}}, {2, {0xB0, 7, 100}}, {3, {0xE0, 0, 64}}});
    Next(4);
    // Counted by the next tick of the status bar's timer.
    QTRY_VERIFY_WITH_TIMEOUT(counts.match(status->text()).captured(1).toInt() > 0, 3000);
    QVERIFY2(counts.match(status->text()).hasMatch(), qPrintable(status->text()));
    // While live, a conversion's output name is still written beside it.
    QCOMPARE(form1_->StatusBar1->SimpleText(), QStringLiteral("/tmp/out.MID"));
    form1_->StatusBar1->SetSimpleText(QStringLiteral("/tmp/out2.MID"));
    Item("liveStop1")->trigger();
    QVERIFY(!status->isVisibleTo(form1_));
    QCOMPARE(form1_->StatusBar1->SimpleText(), QStringLiteral("/tmp/out2.MID"));
  }

  void theMonitorPlaysWhatGoesOut() {
    form2_->SetFields(MirrorOfChannel1("60"));
    Item("liveMonitor1")->setChecked(true);  // before 開始: taken up by it
    StartConnected();
    QVERIFY(LivePlay().Monitor() != nullptr);
    QVERIFY(varnel::test::RenderSeconds(*LivePlay().Monitor(), 0.1) < varnel::test::kSilent);
    Send({{0, {0x90, 62, 100}}});
    Next(1);
    LivePlay().MonitorTick();
    QVERIFY(varnel::test::RenderSeconds(*LivePlay().Monitor(), 0.25) > varnel::test::kAudible);

    // Sent while it was on, not yet played when it was turned off: not
    // played when it is on again (its note-off might never come there).
    Send({{0, {0x90, 64, 100}}});
    Next(1);
    Item("liveMonitor1")->setChecked(false);
    QVERIFY(LivePlay().Monitor() == nullptr);
    Item("liveMonitor1")->setChecked(true);
    QVERIFY(LivePlay().Monitor() != nullptr);
    LivePlay().MonitorTick();
    QVERIFY(varnel::test::RenderSeconds(*LivePlay().Monitor(), 0.25) < varnel::test::kSilent);
    QCOMPARE(Prompts().ShownPrompts().size(), size_t{0});
  }

  // Kept from looking (here: the test does not run the event loop while it
  // sends), the monitor's ring runs over; what was lost may hold a
  // note-off, so the monitor ends its notes.
  void aMonitorThatMissedMessagesEndsItsNotes() {
    Item("liveMonitor1")->setChecked(true);
    StartConnected();
    Send({{0, {0x90, 62, 100}}});
    Next(1);
    constexpr size_t kPerCycle = 500;
    const size_t cycles = varnel::live::JackLive::kMonitorRoom / kPerCycle + 2;
    std::vector<ScriptedEvent> modulation;
    for (size_t i = 0; i < kPerCycle; ++i) modulation.push_back({static_cast<jack_nframes_t>(i / 2), {0xB0, 1, 0}});
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
      Send(modulation);
      QCOMPARE(Next(kPerCycle).size(), kPerCycle);
    }
    LivePlay().MonitorTick();
    varnel::test::RenderSeconds(*LivePlay().Monitor(), 1.5);  // the release
    QVERIFY(varnel::test::RenderSeconds(*LivePlay().Monitor(), 0.25) < varnel::test::kSilent);
  }

  void keepRegisterIsSaidOnceNotToWorkLive() {
    form2_->SetFields(MirrorOfChannel1("60", true));
    StartConnected();
    const auto said = Prompts().ShownOfKind(Kind::Message);
    QCOMPARE(said.size(), size_t{1});
    QCOMPARE(said[0].text, QString::fromUtf8(varnel::text::kKeepRegisterNotLive));
    // Mapped without it all the same.
    Send({{0, {0x92, 100, 100}}});
    QCOMPARE(Bytes(Next(1)), QStringLiteral("92 64 64"));

    form2_->SetFields(MirrorOfChannel1("64", true));
    Item("liveStop1")->trigger();
    StartConnected();
    QCOMPARE(Prompts().ShownOfKind(Kind::Message).size(), size_t{1});
  }

  void quittingWhileLiveEndsTheNotes() {
    StartConnected();
    Send({{0, {0x93, 50, 100}}});
    QCOMPARE(Bytes(Next(1)), QStringLiteral("93 32 64"));
    forms_.reset();  // as when the program quits: the application's forms go
    form1_ = nullptr;
    form2_ = nullptr;
    QCOMPARE(Bytes(Next(1)), QStringLiteral("83 32 40"));
  }

  // The help's chapter tells what the window says when there is no server,
  // and how to connect under jackd2 and under PipeWire.
  void theHelpHasAChapterOnLivePlay() {
    const QString help = QString::fromUtf8(varnel::test::ReadBytes(QStringLiteral(VARNEL_HELP_DOCUMENT)));
    for (const QString& words : {QStringLiteral("href=\"#live\""), QStringLiteral("name=\"live\""),
                                 QString::fromUtf8(varnel::text::kJackNoServer), QStringLiteral("pw-jack varnel"),
                                 QStringLiteral("jackd -d alsa"), QStringLiteral("qpwgraph"), QStringLiteral("varnel-live"),
                                 QStringLiteral("keep_register")}) {
      QVERIFY2(help.contains(words), qPrintable(words));
    }
  }

  // Last but for the allocations: the suite's server stops, and starts
  // again under its name for what follows. (JACK's library in one process
  // does not take clients of two servers at once.)
  void aLostServerIsSaidAndLiveEnds() {
    probe_.reset();  // its clients go with the server too
    Start();
    server_->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!LivePlay().IsLive(), 5000);
    const auto said = Prompts().ShownOfKind(Kind::Message);
    QCOMPARE(said.size(), size_t{1});
    QCOMPARE(said[0].text, QString::fromUtf8(varnel::text::kJackServerLost) + QStringLiteral("。ライブを終了しました"));
    ExpectNotLive();

    server_ = std::make_unique<JackServer>(server_->Name());
    QVERIFY2(server_->Started(), server_->Problem().c_str());
    Start();
    Item("liveStop1")->trigger();
    ExpectNotLive();
  }

#if VARNEL_WATCHES_ALLOCATIONS
  // Everything the window asks of live play, with the real-time thread's
  // allocations counted (tests/live/AllocationWatch.cpp, linked in).
  void nothingIsAllocatedOnTheRealTimeThread() {
    const varnel::test::RealtimeWatchCounts before = varnel::test::RealtimeWatchSoFar();
    form2_->SetFields(MirrorOfChannel1("60"));
    Item("liveMonitor1")->setChecked(true);
    StartConnected();
    Send({{0, {0x90, 62, 100}}, {1, {0xA0, 62, 30}}, {2, {0xB0, 64, 127}}, {3, {0xF8}}});
    Next(4);
    form2_->SetFields(MirrorOfChannel1("64"));
    Send({{0, {0x80, 62, 0}}, {1, {0x90, 61, 100}}});
    Next(2);
    Item("livePanic1")->trigger();
    Next(17);
    LivePlay().MonitorTick();
    Send({{0, {0x90, 61, 100}}});
    Next(1);
    Item("liveStop1")->trigger();
    Next(1);
    const varnel::test::RealtimeWatchCounts after = varnel::test::RealtimeWatchSoFar();
    QVERIFY(after.cycles > before.cycles);
    QCOMPARE(after.allocations, before.allocations);
    QCOMPARE(after.frees, before.frees);
  }
#endif

 private:
  QMenu* Menu() const { return form1_->findChild<QMenu*>(QStringLiteral("Live1")); }
  QMenu* Inputs() const { return form1_->findChild<QMenu*>(QStringLiteral("liveInputs1")); }
  QMenu* Outputs() const { return form1_->findChild<QMenu*>(QStringLiteral("liveOutputs1")); }
  QAction* Item(const char* name) const { return form1_->findChild<QAction*>(QString::fromLatin1(name)); }
  QLabel* Status() const { return form1_->findChild<QLabel*>(QStringLiteral("liveStatus1")); }
  TLivePlay& LivePlay() const { return varnel::liveplay::LivePlayOf(*form1_); }

  // Not live: only 開始 (and モニター) can be chosen, the status bar shows
  // nothing of it.
  void ExpectNotLive() const {
    QVERIFY(!LivePlay().IsLive());
    QVERIFY(Item("liveStart1")->isEnabled());
    QVERIFY(!Item("liveStop1")->isEnabled());
    QVERIFY(!Inputs()->isEnabled());
    QVERIFY(!Outputs()->isEnabled());
    QVERIFY(!Item("livePanic1")->isEnabled());
    QVERIFY(Item("liveMonitor1")->isEnabled());
    QVERIFY(!Status()->isVisibleTo(form1_));
  }

  void Start() {
    Item("liveStart1")->trigger();
    QVERIFY2(LivePlay().IsLive(),
             Prompts().ShownPrompts().empty() ? "" : qPrintable(Prompts().ShownPrompts().back().text));
    QVERIFY(!Item("liveStart1")->isEnabled());
    QVERIFY(Item("liveStop1")->isEnabled());
    QVERIFY(Inputs()->isEnabled());
    QVERIFY(Outputs()->isEnabled());
    QVERIFY(Item("livePanic1")->isEnabled());
  }

  // 開始, then the probe's ports chosen in 入力 and 出力, in force in the
  // server's graph.
  void StartConnected() {
    Start();
    const QString send = QString::fromStdString(probe_->SendPort());
    Choose(Inputs(), send);
    Choose(Outputs(), QString::fromStdString(probe_->ReceivePort()));
    QTRY_COMPARE(TickedPorts(Inputs()), QStringList{send});
    QTRY_VERIFY(probe_->ReceiverConnected());
  }

  // The submenu as it is when it opens.
  static QList<QAction*> Opened(QMenu* menu) {
    emit menu->aboutToShow();
    return menu->actions();
  }
  static QStringList PortItems(QMenu* menu) {
    QStringList texts;
    for (const QAction* item : Opened(menu)) texts << item->text();
    return texts;
  }
  static QStringList TickedPorts(QMenu* menu) {
    QStringList texts;
    for (const QAction* item : Opened(menu)) {
      if (item->isChecked()) texts << item->text();
    }
    return texts;
  }
  static void Choose(QMenu* menu, const QString& port) {
    for (QAction* item : Opened(menu)) {
      if (item->text() == port) {
        item->trigger();
        return;
      }
    }
    QFAIL(qPrintable(QStringLiteral("no %1 in %2").arg(port, menu->title())));
  }

  void Send(const std::vector<ScriptedEvent>& events) { QVERIFY(probe_->Send(events).has_value()); }

  // The next `count` events that came out (waiting up to 2 s for them).
  std::vector<ReceivedEvent> Next(size_t count) {
    const std::vector<ReceivedEvent> received = probe_->WaitForReceived(seen_ + count, seconds(2));
    std::vector<ReceivedEvent> next(received.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, received.size())),
                                    received.end());
    seen_ = received.size();
    return next;
  }

  std::unique_ptr<JackServer> server_;
  std::optional<ScopedEnv> defaultServer_;
  std::unique_ptr<MidiProbe> probe_;
  size_t seen_ = 0;
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  varnel::platform::TApplication application(argc, argv, std::make_unique<ScriptedPrompts>());
  application.Initialize();
  application.SetTitle(QStringLiteral("Varnel"));
  application.SetHelpFile(QStringLiteral("Varnel.hlp"));
  application.SetMediaDeviceOptions(varnel::SequencerOptions{.audio_drivers = {}});
  LiveWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "LiveWindowTest.moc"
