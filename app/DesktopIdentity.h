// Who the program is to the desktop.
#pragma once

namespace varnel::app {

// Names the desktop entry the program was started from, so that desktops
// match its windows to that entry (its icon, its name in the task bar).
// Needs the application object, and comes before the first window is made
// (a Wayland desktop takes the name with the window).
void NameDesktopEntry();

// Sets the window icon, for desktops that take it from the window: on X11
// it is a property of each window, which window managers follow when it
// changes. Needs the application object. Reading and converting the icon's
// sizes takes a while, so the program does it once its main window is on
// the screen.
void SetWindowIcon();

}  // namespace varnel::app
