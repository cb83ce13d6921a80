// The batch window converting a folder, the way a user runs it: the
// folder added to the list, the output folder chosen, 開始 pressed, timed
// from the click to the summary line, with the table, the progress bar and
// the clock kept up as the files go (the message loop runs between files).
// The output folder is emptied before each run, outside the timing.
//
//   batch_window_benchmark [--runs N] [--stop-after MS] INPUT_FOLDER OUTPUT_FOLDER [SETTINGS...]
//
// SETTINGS are varnel-convert's --slope CH=V, --base CH=V and
// --running-status, set in the settings dialog's fields; the same options
// given to varnel-convert convert the same way. Prints, per run, the wall
// time and the processor time (user and system) in seconds, then the
// medians. With --stop-after, a click on 中止 is posted from another thread
// MS milliseconds into each run, while a file is being converted, as a
// click comes from the window system; the run then reports how long the
// batch took from the click to its end (the rest of the file in progress
// included). Runs on whatever Qt platform is set (offscreen unless
// QT_QPA_PLATFORM says otherwise).
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/SilentForms.h"
#include "platform/Application.h"
#include "platform/ScriptedPrompts.h"
#include "ui/BatchMenu.h"
#include "ui/BatchWindow.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

namespace {

double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using Clock = std::chrono::steady_clock;

// A press and a release of the left button in the middle of `button`,
// posted to the event queue as the window system's events are.
void PostClick(QPushButton* button) {
  const QPointF centre = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(centre);
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QCoreApplication::postEvent(button, new QMouseEvent(type, centre, global, Qt::LeftButton, buttons, Qt::NoModifier));
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Fields 1..16 are the slopes, 17..32 the bases, as the dialog numbers its
// edits (Edit1 is Ch1's slope).
bool ApplySetting(const char* option, const char* value) {
  if (std::strcmp(option, "--running-status") == 0) {
    Form2->RunningStatusCheckBox->setChecked(true);
    return true;
  }
  const char* equals = value != nullptr ? std::strchr(value, '=') : nullptr;
  if (equals == nullptr) return false;
  const int channel = std::atoi(value);
  if (channel < 1 || channel > 16) return false;
  int edit = 0;
  if (std::strcmp(option, "--slope") == 0) edit = channel;
  if (std::strcmp(option, "--base") == 0) edit = 16 + channel;
  auto* field = Form2->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(edit));
  if (edit == 0 || field == nullptr) return false;
  field->setText(QString::fromUtf8(equals + 1));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int stopAfterMs = -1;
  int arg = 1;
  for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    if (std::strcmp(argv[arg], "--runs") == 0) runs = std::max(1, std::atoi(argv[arg + 1]));
    else if (std::strcmp(argv[arg], "--stop-after") == 0) stopAfterMs = std::atoi(argv[arg + 1]);
    else break;
  }
  if (argc - arg < 2) {
    std::fprintf(stderr,
                 "usage: batch_window_benchmark [--runs N] [--stop-after MS] INPUT_FOLDER OUTPUT_FOLDER [SETTINGS...]\n");
    return 2;
  }
  varnel::bench::UseOffscreenUnlessAsked();
  const QString input = QString::fromLocal8Bit(argv[arg]);
  const QString output = QString::fromLocal8Bit(argv[arg + 1]);

  auto* prompts = new varnel::platform::ScriptedPrompts;
  int qtArgc = 1;
  varnel::platform::TApplication application(qtArgc, argv, std::unique_ptr<varnel::platform::ScriptedPrompts>(prompts));
  varnel::bench::CreateSilentForms(application);
  for (int i = arg + 2; i < argc; ++i) {
    const bool takesValue = std::strcmp(argv[i], "--running-status") != 0;
    if (!ApplySetting(argv[i], takesValue && i + 1 < argc ? argv[i + 1] : nullptr)) {
      std::fprintf(stderr, "batch_window_benchmark: cannot apply %s\n", argv[i]);
      return 2;
    }
    i += takesValue;
  }
  Form1->show();
  varnel::batch::TBatchWindow& window = varnel::batch::BatchWindowOf(*Form1);
  window.show();
  window.AddPaths({input});
  window.SetOutputFolder(output);
  // The window's controls by their names in its form.
  auto* const startButton = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
  auto* const stopButton = window.findChild<QPushButton*>(QStringLiteral("StopButton"));
  auto* const overwriteButton = window.findChild<QRadioButton*>(QStringLiteral("OverwriteButton"));
  auto* const summaryLabel = window.findChild<QLabel*>(QStringLiteral("SummaryLabel"));
  if (startButton == nullptr || stopButton == nullptr || overwriteButton == nullptr || summaryLabel == nullptr) {
    std::fprintf(stderr, "batch_window_benchmark: the batch window's form lacks a control it drives\n");
    return 1;
  }
  overwriteButton->setChecked(true);

  std::vector<double> wall;
  std::vector<double> processor;
  std::vector<double> clickToEnd;
  for (int run = 0; run < runs; ++run) {
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    QCoreApplication::processEvents();
    std::atomic<int64_t> clickedAt{0};
    std::jthread clicker;
    QElapsedTimer timer;
    const double processorBefore = ProcessorSeconds();
    timer.start();
    startButton->click();
    if (stopAfterMs >= 0) {
      clicker = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
        clickedAt = Clock::now().time_since_epoch().count();
        PostClick(stopButton);
      });
    }
    while (window.Running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int64_t endedAt = Clock::now().time_since_epoch().count();
    wall.push_back(double(timer.nsecsElapsed()) / 1e9);
    processor.push_back(ProcessorSeconds() - processorBefore);
    if (!prompts->ShownPrompts().empty()) {
      std::fprintf(stderr, "batch_window_benchmark: a box was shown: %s\n",
                   qPrintable(prompts->ShownPrompts().front().text));
      return 1;
    }
    QString stop;
    if (stopAfterMs >= 0) {
      if (clickedAt == 0) {
        std::fprintf(stderr, "batch_window_benchmark: the batch ended before the click; give a smaller --stop-after\n");
        return 1;
      }
      clickToEnd.push_back(std::chrono::duration<double, std::milli>(Clock::duration(endedAt - clickedAt)).count());
      stop = QStringLiteral(", 中止 %1 ms after the click").arg(clickToEnd.back(), 0, 'f', 2);
    }
    std::printf("run %d: %.3f s wall, %.3f s processor, %d files%s: %s\n", run + 1, wall.back(), processor.back(),
                int(window.Results().Results().size()), qPrintable(stop), qPrintable(summaryLabel->text()));
  }
  std::printf("median of %d: %.3f s wall, %.3f s processor\n", runs, Median(wall), Median(processor));
  if (!clickToEnd.empty()) {
    std::printf("中止: at most %.2f ms from the click to the end of the batch\n",
                *std::max_element(clickToEnd.begin(), clickToEnd.end()));
  }
  return 0;
}
