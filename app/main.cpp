// varnel: the desktop program. Start-up as the forms expect it: the
// application object with its title and help file, the main window first,
// then the settings dialog, then the message loop until the main window
// closes. `varnel FILE` starts with FILE chosen as the input.
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/DesktopIdentity.h"
#include "platform/Application.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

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
  varnel::platform::TApplication application(argc, argv);
  varnel::app::PresentToDesktop();
  try {
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Varnel"));
    // "Varnel.hlp" is the intended name: its base name finds help/Varnel.html.
    Application->SetHelpFile(QStringLiteral("Varnel.hlp"));
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    if (const std::optional<QString> file = FileArgument()) Form1->OpenStartFile(*file);
    // The message loop's own status: 0 when the main window was closed.
    return Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
    return 1;
  }
}
