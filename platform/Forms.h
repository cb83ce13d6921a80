// Helpers the forms share: the fonts they name, their tab order and their
// placement on the screen.
#pragma once

#include <QFont>
#include <QString>
#include <initializer_list>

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

// A text as a menu item's, shown as it is: "&" marks a mnemonic there.
inline QString MenuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

}  // namespace varnel::platform
