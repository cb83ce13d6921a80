#include "platform/Startup.h"

#include <fontconfig/fontconfig.h>

#include <QEvent>
#include <QImageReader>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "platform/Application.h"

namespace varnel::platform {
namespace {

// Sees the window's first paint event, then queues the work and goes.
class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget& window, std::function<void()> work) : QObject(&window), work_(std::move(work)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      // The paint that this event starts, and the flush of the window to the
      // screen that follows it, happen before a queued call.
      QTimer::singleShot(0, watched, [work = std::move(work_)] { RunHandler(work); });
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> work_;
};

}  // namespace

void AfterFirstPaint(QWidget& window, std::function<void()> work) { new FirstPaintWatch(window, std::move(work)); }

StartupReadAhead::StartupReadAhead() : reading_([] { FcInit(); }) {}

void StartupReadAhead::ApplicationMade() {
  // Qt would read the configuration itself, a second time, if it came to
  // fonts before the first reading was done.
  Wait();
  // The icon theme's index is not read here: Qt's icon loader is one object
  // for the whole program, which the main thread uses as it builds the
  // window.
  reading_ = std::thread([] { QImageReader::supportedImageFormats(); });
}

void StartupReadAhead::Wait() {
  if (reading_.joinable()) reading_.join();
}

}  // namespace varnel::platform
