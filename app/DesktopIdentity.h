// Who the program is to the desktop.
#pragma once

namespace varnel::app {

// Names the desktop entry the program was started from, so that desktops
// match its windows to that entry (its icon, its name in the task bar), and
// sets the window icon for desktops that take it from the window. Needs the
// application object.
void PresentToDesktop();

}  // namespace varnel::app
