// Sharing out the work of a program's start, so that its main window
// appears sooner: what the window does not need waits until it is painted,
// and some of what it does need is read ahead on a second thread while the
// main thread starts the application object and builds the window.
#pragma once

#include <functional>
#include <thread>

class QWidget;

namespace varnel::platform {

// Runs `work` (through RunHandler) once `window`, not shown yet, has been
// painted for the first time: queued behind that paint, so that the window
// is on the screen first. For what a window does not need to appear.
void AfterFirstPaint(QWidget& window, std::function<void()> work);

// Reads ahead, on a thread of its own, what the first window will need
// from the system and what the main thread would otherwise read itself
// when it first needs it:
// - from the start, fontconfig's configuration (some sixty files and the
//   cache of every font folder), while the application object is made;
// - once the application object is made, the list of Qt's image format
//   plugins, which the style's icons are read through, while the main
//   thread builds the window. Not the desktop's icon theme: Qt's icon
//   loader is one object for the whole program, and the main thread uses
//   it while it builds the window.
// Nothing read ahead changes what the main thread finds: it only finds it
// sooner. Made before the application object, waited for before the
// application object goes.
//
// Qt's font database, which may be used from any thread, is not read ahead:
// a second thread that measured the window's texts held the database's lock
// while it made font engines of its own, and the main thread, waiting for
// it, showed the window later, not sooner.
class StartupReadAhead {
 public:
  StartupReadAhead();
  ~StartupReadAhead() { Wait(); }
  StartupReadAhead(const StartupReadAhead&) = delete;
  StartupReadAhead& operator=(const StartupReadAhead&) = delete;

  // Once the application object is made: waits for the font
  // configuration, then reads on.
  void ApplicationMade();
  // Waits until everything is read: before the application object goes.
  void Wait();

 private:
  std::thread reading_;
};

}  // namespace varnel::platform
