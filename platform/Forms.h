// Helpers the forms share: the fonts they name, their tab order and their
// placement on the screen.
#pragma once

#include <QFont>
#include <QString>
#include <functional>
#include <initializer_list>
#include <thread>

class QWidget;

namespace varnel::platform {

// The Japanese system fonts the forms are designed with. No Linux system has
// them; InstallJapaneseFontSubstitutes maps them to installed fonts.
inline const QString kProportionalGothic = QStringLiteral("ＭＳ Ｐゴシック");
inline const QString kFixedGothic = QStringLiteral("ＭＳ ゴシック");

// Maps the names above to IPA, Noto CJK or VL fonts, whichever are there.
void InstallJapaneseFontSubstitutes();

// A form font: a family and a character height in pixels.
QFont FormFont(const QString& family, int pixelHeight);

// Chains the widgets for Tab in the order given. A widget that takes no
// focus itself stands for its children that do (a media player's buttons).
void SetTabChain(std::initializer_list<QWidget*> widgets);

// Moves a top-level window so that it is centred on its screen.
void CentreOnScreen(QWidget* window);

// Runs `work` (through RunHandler) once `window`, not shown yet, has been
// painted for the first time: queued behind that paint, so that the window
// is on the screen first. For what a window does not need to appear.
void AfterFirstPaint(QWidget& window, std::function<void()> work);

// Reads the system's font configuration (fontconfig's: some sixty files and
// the cache of every font folder) on a thread of its own, while the
// application object starts on the main thread, so that the first window
// to measure a text finds it read. Made before the application object;
// Wait, or the destructor, waits until it is read.
class FontConfigurationPreload {
 public:
  FontConfigurationPreload();
  ~FontConfigurationPreload() { Wait(); }
  FontConfigurationPreload(const FontConfigurationPreload&) = delete;
  FontConfigurationPreload& operator=(const FontConfigurationPreload&) = delete;

  void Wait();

 private:
  std::thread reading_;
};

}  // namespace varnel::platform
