// varnel: the desktop program. Start-up as the forms expect it: the
// application object with its title and help file, the main window, then
// the message loop until the main window closes. `varnel FILE` starts with
// FILE chosen as the input.
//
// Only what the main window needs to appear comes before it: the settings
// dialog is made when it is first needed (SettingsForm), FluidSynth's
// library when the player first opens a file, the window icon and an empty
// log's font once the window is on the screen; the fonts' configuration
// and the image format plugins are read ahead on a second thread
// (StartupReadAhead).
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/DesktopIdentity.h"
#include "platform/Application.h"
#include "platform/Startup.h"
#include "ui/Varnel_.h"

namespace {

// Qt's own words for a missing display are about plugins; say it plainly.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The one file named on the command line (a file manager's "Open with"
// gives one); nothing for none, several, or an option the program does not
// have. Qt has taken its own options out already.
std::optional<QString> FileArgument() {
  QCommandLineParser parser;
  parser.addPositionalArgument(QStringLiteral("ファイル"), QStringLiteral("入力にする MIDI ファイル"));
  if (!parser.parse(QCoreApplication::arguments()) || parser.positionalArguments().size() != 1) return std::nullopt;
  return parser.positionalArguments().constFirst();
}

}  // namespace

int main(int argc, char** argv) {
  using varnel::platform::Application;
  if (!HasDisplay()) {
    std::fputs("varnel: 画面がありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。\n"
               "画面のない環境では varnel-convert で変換できます (varnel-convert --help)。\n",
               stderr);
    return 1;
  }
  varnel::platform::StartupReadAhead readAhead;
  varnel::platform::TApplication application(argc, argv);
  varnel::app::NameDesktopEntry();
  int status = 1;
  try {
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Varnel"));
    // "Varnel.hlp" is the intended name: its base name finds help/Varnel.html.
    Application->SetHelpFile(QStringLiteral("Varnel.hlp"));
    readAhead.ApplicationMade();
    Application->CreateForm(Form1);
    varnel::platform::AfterFirstPaint(*Form1, varnel::app::SetWindowIcon);
    if (const std::optional<QString> file = FileArgument()) Form1->OpenStartFile(*file);
    // The message loop's own status: 0 when the main window was closed.
    status = Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  readAhead.Wait();
  return status;
}
