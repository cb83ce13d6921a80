#include "platform/Startup.h"

#include <fontconfig/fontconfig.h>

#include <QEvent>
#include <QIcon>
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

// What WaitForIconReadAhead waits for: only the main thread sets or reads it.
std::shared_future<void> iconReadAhead;

}  // namespace

void AfterFirstPaint(QWidget& window, std::function<void()> work) { new FirstPaintWatch(window, std::move(work)); }

StartupReadAhead::StartupReadAhead() : reading_([] { FcInit(); }) {}

void StartupReadAhead::ApplicationMade() {
  // Qt would read the configuration itself, a second time, if it came to
  // fonts before the first reading was done.
  Wait();
  // The icon loader settles which theme it looks in on its first use; here,
  // before the second thread looks an icon up, as the main thread asks it
  // for the theme's name with every icon the style gives (the menu bar's
  // first among them) while the window is built.
  QIcon::themeName();
  iconsRead_ = std::promise<void>();
  iconReadAhead = iconsRead_.get_future().share();
  reading_ = std::thread([this] {
    QImageReader::supportedImageFormats();
    // The first lookup in a theme reads its index (hicolor's lists some
    // 2,500 entries) and keeps it for the lookups that follow; the name
    // looked up is one the style looks up for the player's buttons.
    QIcon::fromTheme(QStringLiteral("media-playback-start")).isNull();
    iconsRead_.set_value();
  });
}

void StartupReadAhead::Wait() {
  if (reading_.joinable()) reading_.join();
  iconReadAhead = {};
}

void WaitForIconReadAhead() {
  if (iconReadAhead.valid()) iconReadAhead.wait();
}

}  // namespace varnel::platform
