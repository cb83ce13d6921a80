/*
 * Paints one octave from the keys last given to SetKeys: first the white keys, then the black ones
 * over them, then two rows of chips naming where each pitch class goes. The array is indexed by
 * pitch class, and the two tables below turn that into places on the screen. The height is fixed,
 * while the width of the keys follows the widget up to a limit.
 */
#include "ui/ScaleKeyboard.h"

#include <QPainter>
#include <algorithm>
#include <utility>

namespace varnel::scales {
namespace {

// The white keys' pitch classes, left to right, and for each black key the
// white-key boundary it sits on (C# on the boundary after the first).
constexpr std::array<int, 7> kWhiteKeys = {0, 2, 4, 5, 7, 9, 11};
// Pairs of pitch class and boundary. Boundary 3 is left out, as no black key lies between E and F;
// F# (6) sits on boundary 4, after the fourth white key.
constexpr std::array<std::pair<int, int>, 5> kBlackKeys = {{{1, 1}, {3, 2}, {6, 4}, {8, 5}, {10, 6}}};

constexpr int kKeyHeight = 72;
constexpr int kChipHeight = 18;
constexpr int kGap = 3;
constexpr int kPreferredKeyWidth = 40;

const QColor kScaleWhite(0xBF, 0xD9, 0xFF);
const QColor kScaleBlack(0x3C, 0x6E, 0xB4);
const QColor kPlainBlack(0x20, 0x20, 0x20);
const QColor kRoundedMark(0xE0, 0x80, 0x00);

QString ChipText(const TScaleKeyboard::Key& key) {
  return key.rounded ? key.target + QStringLiteral("※") : key.target;
}

}  // namespace

TScaleKeyboard::TScaleKeyboard(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
}

void TScaleKeyboard::SetKeys(const Keys& keys) {
  keys_ = keys;
  // Only asks for a repaint; paintEvent later draws from the copy in keys_.
  update();
}

QSize TScaleKeyboard::sizeHint() const {
  // 7 * 40 + 2 = 282 wide and 72 + 2 * (3 + 18) + 2 = 116 high: the keys, two rows of chips and a
  // small margin.
  return {7 * kPreferredKeyWidth + 2, kKeyHeight + 2 * (kGap + kChipHeight) + 2};
}

QSize TScaleKeyboard::minimumSizeHint() const { return {7 * 30 + 2, sizeHint().height()}; }

void TScaleKeyboard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Keys grow to 48 at most, and the octave is centred in what is left. A width of 500 gives 48
  // and a left edge of (500 - 336) / 2 = 82.
  const int keyWidth = std::min((width() - 2) / 7, kPreferredKeyWidth + 8);
  const int left = (width() - 7 * keyWidth) / 2;
  const int blackWidth = keyWidth * 3 / 5;
  const int blackHeight = kKeyHeight * 3 / 5;
  QFont small = font();
  small.setPixelSize(11);
  painter.setFont(small);

  const auto drawName = [&](const QRect& key, int pc, const QColor& colour) {
    painter.setPen(colour);
    const QString name = QString::fromLatin1(kPitchClassNames[pc]);
    painter.drawText(key.adjusted(0, 0, 0, -3), Qt::AlignHCenter | Qt::AlignBottom, name);
    // The tonic's dot sits above the name, in the same colour, so that it shows on black keys too.
    if (keys_[pc].tonic) {
      painter.setBrush(colour);
      painter.drawEllipse(QPointF(key.center().x() + 0.5, key.bottom() - 20), 2.5, 2.5);
    }
  };
  // Where a key goes: a chip like the key, under it.
  const auto drawChip = [&](const QRect& chip, int pc, bool black) {
    const Key& key = keys_[pc];
    // Without a target no chip is drawn, which leaves the rows empty when there is no transform to
    // show.
    if (key.target.isEmpty()) return;
    painter.setBrush(black ? kPlainBlack : QColor(Qt::white));
    painter.setPen(QPen(key.rounded ? kRoundedMark : QColor(Qt::gray), key.rounded ? 2 : 1));
    painter.drawRoundedRect(QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.setPen(key.rounded ? kRoundedMark : black ? QColor(Qt::white) : QColor(Qt::black));
    painter.drawText(chip, Qt::AlignCenter, ChipText(key));
  };

  painter.setPen(QPen(Qt::black, 1));
  for (size_t i = 0; i < kWhiteKeys.size(); ++i) {
    const int pc = kWhiteKeys[i];
    const QRect key(left + static_cast<int>(i) * keyWidth, 0, keyWidth, kKeyHeight);
    // Set anew for each key, because drawName changes the pen and, for the tonic, the brush.
    painter.setPen(Qt::black);
    painter.setBrush(keys_[pc].inScale ? kScaleWhite : QColor(Qt::white));
    // The half-pixel inset puts the one-pixel outline on whole pixels, which keeps it sharp under
    // antialiasing.
    painter.drawRect(QRectF(key).adjusted(0.5, 0.5, -0.5, -0.5));
    drawName(key, pc, Qt::black);
  }
  // Drawn after all white keys, since each black key covers parts of two of them.
  for (const auto& [pc, boundary] : kBlackKeys) {
    const QRect key(left + boundary * keyWidth - blackWidth / 2, 0, blackWidth, blackHeight);
    painter.setPen(Qt::black);
    painter.setBrush(keys_[pc].inScale ? kScaleBlack : kPlainBlack);
    painter.drawRect(QRectF(key).adjusted(0.5, 0.5, -0.5, -0.5));
    drawName(key, pc, Qt::white);
  }
  // The black keys' chips in the first row, at the keys; the white keys'
  // below them.
  const int chipWidth = std::min(keyWidth - 4, 36);
  // Chips stay at least 4 pixels narrower than a white key, so neighbours in a row do not touch:
  // 36 for a key of 40, 26 for one of 30.
  for (const auto& [pc, boundary] : kBlackKeys) {
    drawChip(QRect(left + boundary * keyWidth - chipWidth / 2, kKeyHeight + kGap, chipWidth, kChipHeight), pc, true);
  }
  for (size_t i = 0; i < kWhiteKeys.size(); ++i) {
    // White keys' chips are centred half a key away from the black ones, and would overlap them in
    // a single row.
    const int centre = left + static_cast<int>(i) * keyWidth + keyWidth / 2;
    drawChip(QRect(centre - chipWidth / 2, kKeyHeight + 2 * kGap + kChipHeight, chipWidth, kChipHeight), kWhiteKeys[i],
             false);
  }
}

}  // namespace varnel::scales
