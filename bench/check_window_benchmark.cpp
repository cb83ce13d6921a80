// Opening the check window on a file until it is painted, the way a user
// does it: the main window with the file chosen as input, then 表示 →
// 変換の確認, timed from the menu command to the end of the first paint of
// the note map and the piano roll (the settings read, the report and the
// roll's notes from the file, the window laid out, shown and painted).
// The window is closed between runs, so that each run makes a new one.
//
//   check_window_benchmark FILE [RUNS]
//
// Runs on whatever Qt platform is set (offscreen unless QT_QPA_PLATFORM
// says otherwise), with running status read; no sound is touched.
#include <QAction>
#include <QElapsedTimer>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Application.h"
#include "bench/SilentForms.h"
#include "platform/ScriptedPrompts.h"
#include "ui/CheckWindow.h"
#include "ui/NoteMapView.h"
#include "ui/PianoRollView.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace {

using varnel::check::NoteMapView;
using varnel::check::PianoRollView;

// Sees the first paint of the note map and of the roll's notes.
class PaintWatch : public QObject {
 public:
  bool Painted() const { return map_ && roll_; }
  void Reset() { map_ = roll_ = false; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      map_ = map_ || qobject_cast<NoteMapView*>(watched) != nullptr;
      const auto* roll = qobject_cast<PianoRollView*>(watched->parent());
      roll_ = roll_ || (roll != nullptr && roll->viewport() == watched);
    }
    return false;
  }

 private:
  bool map_ = false;
  bool roll_ = false;
};

// What the window read: a run that stopped early would measure nothing.
QString Summary(const varnel::check::SongCheck& check) {
  uint64_t notes = 0;
  for (const varnel::ChannelReport& channel : check.report.channels) notes += channel.notes;
  const QString stop = check.report.stop ? QString::fromUtf8(varnel::StopMessage(*check.report.stop))
                                         : QStringLiteral("read to the end");
  return QStringLiteral("%1 notes, %2 ticks, %3").arg(notes).arg(check.length).arg(stop);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: check_window_benchmark FILE [RUNS]\n");
    return 2;
  }
  varnel::bench::UseOffscreenUnlessAsked();
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  auto* prompts = new varnel::platform::ScriptedPrompts;
  int qtArgc = 1;
  varnel::platform::TApplication application(qtArgc, argv, std::unique_ptr<varnel::platform::ScriptedPrompts>(prompts));
  varnel::bench::CreateSilentForms(application);
  Form1->show();
  // Real files share status bytes (mido writes them so too).
  Form2->RunningStatusCheckBox->setChecked(true);
  prompts->QueueFileChoice(file);
  Form1->Button1->click();
  prompts->Forget();
  QAction* item = Form1->findChild<QAction*>(QStringLiteral("check1"));

  PaintWatch watch;
  application.installEventFilter(&watch);
  std::vector<double> total;
  std::vector<double> command;
  for (int run = 0; run < runs; ++run) {
    watch.Reset();
    QElapsedTimer timer;
    timer.start();
    item->trigger();
    command.push_back(timer.nsecsElapsed() / 1e6);
    while (!watch.Painted()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    total.push_back(timer.nsecsElapsed() / 1e6);

    auto* window = Form1->findChild<varnel::check::TCheckWindow*>();
    if (prompts->ShownPrompts().size() > 0 || window == nullptr) {
      std::fprintf(stderr, "check_window_benchmark: the window did not open on %s\n", argv[1]);
      return 1;
    }
    if (run == 0) std::printf("%s\n", qPrintable(Summary(window->Check())));
    if (window->Check().report.stop) {
      std::fprintf(stderr, "check_window_benchmark: the file stops; that would measure nothing\n");
      return 1;
    }
    std::printf("run %d: %.1f ms until painted (%.1f ms in the command: reading and showing)\n", run + 1,
                total.back(), command.back());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("median of %d: %.1f ms until painted, %.1f ms in the command\n", runs, Median(total), Median(command));
  return 0;
}
