// Runs one suite of widget tests, named as the first argument, inside an
// application object whose prompts answer from the tests' script and whose
// media player has no audio output: the tests render its sound themselves.
#include <cstdio>
#include <cstring>
#include <memory>

#include "GuiTestSupport.h"
#include "platform/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: gui_tests Platform|MainWindow|SettingsDialog|Player|Translations|CheckWindow|Startup|Presets"
                 "|BatchWindow|Scales [Qt Test options]\n");
    return 2;
  }
  const char* suite = argv[1];
  // Qt Test sees the program's name and its own options only.
  argv[1] = argv[0];
  int testArgc = argc - 1;
  char** testArgv = argv + 1;

  varnel::platform::TApplication application(testArgc, testArgv,
                                             std::make_unique<varnel::platform::ScriptedPrompts>());
  application.Initialize();
  application.SetTitle(QStringLiteral("Varnel"));
  application.SetHelpFile(QStringLiteral("Varnel.hlp"));
  application.SetMediaDeviceOptions(varnel::SequencerOptions{.audio_drivers = {}});

  if (std::strcmp(suite, "Platform") == 0) return RunPlatformTests(testArgc, testArgv);
  if (std::strcmp(suite, "MainWindow") == 0) return RunMainWindowTests(testArgc, testArgv);
  if (std::strcmp(suite, "SettingsDialog") == 0) return RunSettingsDialogTests(testArgc, testArgv);
  if (std::strcmp(suite, "Player") == 0) return RunPlayerTests(testArgc, testArgv);
  if (std::strcmp(suite, "Translations") == 0) return RunTranslationTests(testArgc, testArgv);
  if (std::strcmp(suite, "CheckWindow") == 0) return RunCheckWindowTests(testArgc, testArgv);
  if (std::strcmp(suite, "Startup") == 0) return RunStartupTests(testArgc, testArgv);
  if (std::strcmp(suite, "Presets") == 0) return RunPresetMenuTests(testArgc, testArgv);
  if (std::strcmp(suite, "BatchWindow") == 0) return RunBatchWindowTests(testArgc, testArgv);
  if (std::strcmp(suite, "Scales") == 0) return RunScaleDialogTests(testArgc, testArgv);
  std::fprintf(stderr, "gui_tests: no suite named %s\n", suite);
  return 2;
}
