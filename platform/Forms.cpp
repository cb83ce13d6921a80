/*
 * Gives the forms their fonts, Tab order and placement through Qt's own settings. The font
 * substitutions go into a table that the whole program shares, so FormFont can keep asking for the
 * original family names.
 */
#include "platform/Forms.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <vector>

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
  // A widget that takes Tab is one stop and its children are not searched; otherwise its direct
  // children are tried in turn, to any depth.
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
  // Links neighbours from the front: A, B, C becomes A to B, then B to C.
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame includes the title bar and borders, and move() also places the frame's corner.
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

}  // namespace varnel::platform
