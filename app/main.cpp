// varnel: the desktop program. Start-up as the forms expect it: the
// application object with its title and help file, the main window first,
// then the settings dialog, then the message loop until the main window
// closes.
#include <exception>

#include "platform/Application.h"
#include "ui/Varnel_.h"
#include "ui/Varnel_set.h"

int main(int argc, char** argv) {
  using varnel::platform::Application;
  varnel::platform::TApplication application(argc, argv);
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
