// varnel: the desktop program. Start-up as the forms expect it: the
// application object with its title and help file, the main window first,
// then the settings dialog, then the message loop until the main window
// closes.
#include <cstdio>
#include <cstdlib>
#include <exception>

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
    Application->SetHelpFile(QStringLiteral("Varnel.hlp"));
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Application->Run();
  } catch (const std::exception& error) {
    Application->ShowException(error);
  }
  return 0;
}
