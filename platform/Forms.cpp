#include "platform/Forms.h"

#include <fontconfig/fontconfig.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <utility>
#include <vector>

#include "platform/Application.h"

namespace varnel::platform {

void InstallJapaneseFontSubstitutes() {
  QFont::insertSubstitutions(kProportionalGothic, {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                                                   QStringLiteral("VL PGothic"), QStringLiteral("IPAGothic")});
  QFont::insertSubstitutions(kFixedGothic, {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP"),
                                            QStringLiteral("VL Gothic"), QStringLiteral("IPAPGothic")});
}

QFont FormFont(const QString& family, int pixelHeight) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  return font;
}

namespace {

void AppendTabStops(QWidget* widget, std::vector<QWidget*>& stops) {
  if (widget->focusPolicy() & Qt::TabFocus) {
    stops.push_back(widget);
    return;
  }
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) AppendTabStops(child, stops);
}

}  // namespace

void SetTabChain(std::initializer_list<QWidget*> widgets) {
  std::vector<QWidget*> stops;
  for (QWidget* widget : widgets) AppendTabStops(widget, stops);
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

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

FontConfigurationPreload::FontConfigurationPreload() : reading_([] { FcInit(); }) {}

void FontConfigurationPreload::Wait() {
  if (reading_.joinable()) reading_.join();
}

}  // namespace varnel::platform
