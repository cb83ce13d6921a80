// The batch window converting a folder, the way a user runs it: the
// folder added to the list, the output folder chosen, 開始 pressed, timed
// from the click to the summary line, with the table, the progress bar and
// the clock kept up as the files go (the message loop runs between files).
// The output folder is emptied before each run, outside the timing.
//
//   batch_window_benchmark INPUT_FOLDER OUTPUT_FOLDER [RUNS] [SETTINGS...]
//
// SETTINGS are varnel-convert's --slope CH=V, --base CH=V and
// --running-status, set in the settings dialog's fields; the same options
// given to varnel-convert convert the same way. Prints, per run, the wall
// time and the processor time (user and system) in seconds, then the
// medians. Runs on whatever Qt platform is set (offscreen unless
// QT_QPA_PLATFORM says otherwise).
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Fields 1..16 are the slopes, 17..32 the bases, as the dialog numbers its
// edits (Edit1 is Ch1's slope).
bool ApplySetting(const char* option, const char* value) {
  if (std::strcmp(option, "--running-status") == 0) {
    Form2->CheckBox33->setChecked(true);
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
  if (argc < 3) {
    std::fprintf(stderr, "usage: batch_window_benchmark INPUT_FOLDER OUTPUT_FOLDER [RUNS] [SETTINGS...]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString input = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  auto* prompts = new varnel::platform::ScriptedPrompts;
  int qtArgc = 1;
  varnel::platform::TApplication application(qtArgc, argv, std::unique_ptr<varnel::platform::ScriptedPrompts>(prompts));
  application.Initialize();
  application.SetTitle(QStringLiteral("Varnel"));
  application.SetMediaDeviceOptions(varnel::SequencerOptions{.audio_drivers = {}});
  application.CreateForm(Form1);
  application.CreateForm(Form2);
  for (int i = 4; i < argc; ++i) {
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
  window.OverwriteButton->setChecked(true);

  std::vector<double> wall;
  std::vector<double> processor;
  for (int run = 0; run < runs; ++run) {
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    const double processorBefore = ProcessorSeconds();
    timer.start();
    window.StartButton->click();
    while (window.Running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    wall.push_back(double(timer.nsecsElapsed()) / 1e9);
    processor.push_back(ProcessorSeconds() - processorBefore);
    if (!prompts->ShownPrompts().empty()) {
      std::fprintf(stderr, "batch_window_benchmark: a box was shown: %s\n",
                   qPrintable(prompts->ShownPrompts().front().text));
      return 1;
    }
    std::printf("run %d: %.3f s wall, %.3f s processor: %s\n", run + 1, wall.back(), processor.back(),
                qPrintable(window.SummaryLabel->text()));
  }
  std::printf("median of %d: %.3f s wall, %.3f s processor, %d files\n", runs, Median(wall), Median(processor),
              int(window.Results().Results().size()));
  return 0;
}
