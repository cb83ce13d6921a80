/*
 * Draws one channel's key map as two keyboards joined by lines, and explains single keys in
 * tooltips. SetMappings stores the mappings and boils them down to bit sets of the used, merged,
 * clamped and folded keys, which painting and colouring read afterwards. Layout works out the
 * vertical and horizontal positions anew from the widget's size on each call, so painting and the
 * tooltips' hit test agree after a resize without any cached geometry. KeyColour and LineColour
 * decide the colours, while KeyToolTip goes back to the mappings themselves to list a key's
 * partners.
 */
#include "ui/NoteMapView.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace varnel::check {

namespace {

constexpr int kLeftMargin = 44;  // room for "入力" and "出力"
constexpr int kRightMargin = 8;
constexpr int kTopMargin = 4;
constexpr int kNameHeight = 14;  // the octave names above and below the keyboards
constexpr int kKeyboardHeight = 36;
constexpr int kMinLinesHeight = 40;
constexpr int kLegendHeight = 20;
// All the height but the band of lines: 4 + 2 × 14 + 2 × 36 + 20 = 124 pixels.
constexpr int kFixedHeight = kTopMargin + 2 * kNameHeight + 2 * kKeyboardHeight + kLegendHeight;

const QColor kWhiteKey{0xFF, 0xFF, 0xFF};
const QColor kBlackKey{0x40, 0x40, 0x40};
const QColor kBlackKeyTail{0xC8, 0xC8, 0xC8};
const QColor kKeyEdge{0xB0, 0xB0, 0xB0};

}  // namespace

struct NoteMapView::Geometry {
  double left;
  double keyWidth;
  int inputTop;
  int outputTop;
  int legendTop;

  // Each edge is rounded from the exact position rather than summed from a rounded width, so
  // errors don't pile up across the keyboard. At 3.5 pixels a key, keys 0, 1 and 2 start at 44, 48
  // and 51, and are 4 and 3 pixels wide in turn.
  int KeyLeft(int key) const { return static_cast<int>(std::lround(left + key * keyWidth)); }
  int KeyCentre(int key) const { return static_cast<int>(std::lround(left + (key + 0.5) * keyWidth)); }
  int Top(Keyboard keyboard) const { return keyboard == Keyboard::kInput ? inputTop : outputTop; }
};

NoteMapView::NoteMapView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

// Index 0 is the input keyboard and 1 the output, the order IsScaleKey relies on when it uses a
// comparison as the index.
void NoteMapView::SetScaleKeys(std::bitset<kKeyCount> input, std::bitset<kKeyCount> output) {
  scaleKeys_[0] = input;
  scaleKeys_[1] = output;
  update();
}

// Builds every set again from nothing, so no mark of the former channel stays. An output key has
// to be below kKeyCount, as it indexes the counters and the sets.
void NoteMapView::SetMappings(std::vector<KeyMapping> mappings, std::pair<int, int> range) {
  mappings_ = std::move(mappings);
  range_ = range;
  std::array<int, kKeyCount> inputsPerOutput{};
  merged_.reset();
  clampedOutput_.reset();
  foldedOutput_.reset();
  usedInput_.reset();
  usedOutput_.reset();
  for (const KeyMapping& mapping : mappings_) {
    // A note byte above 127 (a broken file) has no key to start from, but
    // still reaches its output key.
    if (mapping.input < kKeyCount) usedInput_.set(mapping.input);
    usedOutput_.set(mapping.output);
    if (mapping.clamped) clampedOutput_.set(mapping.output);
    if (mapping.folded) foldedOutput_.set(mapping.output);
    // The mark is set just as the count reaches two; a third or later input finds it set already.
    if (++inputsPerOutput[mapping.output] == 2) merged_.set(mapping.output);
  }
  update();
}

// The band of lines takes the height that is left, but no less than 40 pixels; in a lower widget
// the output keyboard and the legend run past the bottom edge. At a height of 204 the band is 80,
// the output keyboard starts at 134 and the legend at 184.
NoteMapView::Geometry NoteMapView::Layout() const {
  const int linesHeight = std::max(kMinLinesHeight, height() - kFixedHeight);
  const int inputTop = kTopMargin + kNameHeight;
  const int outputTop = inputTop + kKeyboardHeight + linesHeight;
  return Geometry{
      .left = kLeftMargin,
      .keyWidth = std::max(1, width() - kLeftMargin - kRightMargin) / double(kKeyCount),
      .inputTop = inputTop,
      .outputTop = outputTop,
      .legendTop = outputTop + kKeyboardHeight + kNameHeight,
  };
}

// The width is the distance to the next key's left edge, so neighbours meet with neither gap nor
// overlap whatever the rounding did.
QRect NoteMapView::KeyRect(Keyboard keyboard, int key) const {
  const Geometry geometry = Layout();
  const int left = geometry.KeyLeft(key);
  return QRect(left, geometry.Top(keyboard), geometry.KeyLeft(key + 1) - left, kKeyboardHeight);
}

// Seven pixels a key: 948 by 204. The minimum below takes three pixels a key and the lowest band
// of lines, 436 by 164.
QSize NoteMapView::sizeHint() const { return QSize(kLeftMargin + kRightMargin + 7 * kKeyCount, kFixedHeight + 80); }

QSize NoteMapView::minimumSizeHint() const {
  return QSize(kLeftMargin + kRightMargin + 3 * kKeyCount, kFixedHeight + kMinLinesHeight);
}

void NoteMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Geometry geometry = Layout();
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRect(0, geometry.inputTop, kLeftMargin - 4, kKeyboardHeight), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("入力"));
  painter.drawText(QRect(0, geometry.outputTop, kLeftMargin - 4, kKeyboardHeight), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("出力"));
  // The painter is shared, and PaintKeyboard leaves its own pen and brush in it; the steps after
  // it that draw text or lines therefore set their pen first.
  PaintKeyboard(painter, Keyboard::kInput);
  PaintKeyboard(painter, Keyboard::kOutput);
  PaintOctaveNames(painter, Keyboard::kInput);
  PaintOctaveNames(painter, Keyboard::kOutput);
  PaintLines(painter);
  PaintLegend(painter);
}

void NoteMapView::PaintKeyboard(QPainter& painter, Keyboard keyboard) const {
  for (int key = 0; key < kKeyCount; ++key) {
    const QRect rect = KeyRect(keyboard, key);
    // An invalid colour means that the key takes no part in the map. A valid one covers the whole
    // key, scale shading and black body included, so the map takes precedence over the scale.
    if (const QColor colour = KeyColour(keyboard, key); colour.isValid()) {
      painter.fillRect(rect, colour);
    } else if (IsBlackKey(key)) {
      // A black key's body on the side of the player, its tail paler.
      const int body = rect.height() * 3 / 5;
      const bool bodyOnTop = keyboard == Keyboard::kInput;
      painter.fillRect(rect, kBlackKeyTail);
      // The body is 36 × 3 / 5 = 21 pixels. On the input keyboard the bottom edge moves up by 15,
      // on the output keyboard the top edge moves down by 15, which leaves the pale tails facing
      // the lines between the keyboards.
      painter.fillRect(rect.adjusted(0, bodyOnTop ? 0 : rect.height() - body, 0, bodyOnTop ? body - rect.height() : 0),
                       IsScaleKey(keyboard, key) ? kScaleBlackKey : kBlackKey);
    } else {
      painter.fillRect(rect, IsScaleKey(keyboard, key) ? kScaleWhiteKey : kWhiteKey);
    }
    // White keys side by side (E and F, B and C) need a line between them.
    if (!IsBlackKey(key) && key > 0 && !IsBlackKey(key - 1)) {
      painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), kKeyEdge);
    }
  }
  const QRect whole = KeyRect(keyboard, 0).united(KeyRect(keyboard, kKeyCount - 1));
  painter.setPen(kKeyEdge);
  painter.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel past the rectangle's width and height, so both are cut
  // by one to keep the frame on the keys.
  painter.drawRect(whole.adjusted(0, 0, -1, -1));
}

void NoteMapView::PaintOctaveNames(QPainter& painter, Keyboard keyboard) const {
  const Geometry geometry = Layout();
  const int top = keyboard == Keyboard::kInput ? geometry.inputTop - kNameHeight : geometry.outputTop + kKeyboardHeight;
  painter.setPen(palette().color(QPalette::Text));
  QFont small = font();
  small.setPixelSize(kNameHeight - 3);
  painter.setFont(small);
  for (int key = 0; key < kKeyCount; key += 12) {
    painter.drawText(QRect(geometry.KeyLeft(key), top, 40, kNameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     OctaveName(key));
  }
  // Back to the widget's font, since the legend is drawn with the same painter.
  painter.setFont(font());
}

void NoteMapView::PaintLines(QPainter& painter) const {
  const Geometry geometry = Layout();
  const int from = geometry.inputTop + kKeyboardHeight;
  const int to = geometry.outputTop;
  painter.setRenderHint(QPainter::Antialiasing);
  // Plain lines first, so that the merged and clamped ones stay visible.
  std::vector<const KeyMapping*> order;
  for (const KeyMapping& mapping : mappings_) order.push_back(&mapping);
  // Partitioning pointers leaves mappings_ in its order, which KeyColour's search and the tooltips
  // go by.
  std::stable_partition(order.begin(), order.end(), [this](const KeyMapping* mapping) {
    return LineColour(*mapping) == kOutputColour;
  });
  for (const KeyMapping* mapping : order) {
    // Such a note has no key to start a line from, though SetMappings has counted it towards its
    // output key.
    if (mapping->input >= kKeyCount) continue;
    painter.setPen(QPen(LineColour(*mapping), 1.5));
    painter.drawLine(QPointF(geometry.KeyCentre(mapping->input), from), QPointF(geometry.KeyCentre(mapping->output), to));
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
}

void NoteMapView::PaintLegend(QPainter& painter) const {
  const Geometry geometry = Layout();
  struct Entry {
    QColor colour;
    QString text;
  };
  std::vector<Entry> entries = {
      {kOutputColour, QStringLiteral("入力の鍵 → 出力の鍵")},
      {kMergeColour, QStringLiteral("2つ以上の鍵が1つの鍵に重なる")},
      {kClampColour, QStringLiteral("%1〜%2の外に出て端に制限された音").arg(range_.first).arg(range_.second)},
  };
  // Only where the channel folds notes into its range.
  if (foldedOutput_.any()) entries.push_back({kFoldColour, QStringLiteral("オクターブを動かして音域に戻した音")});
  // Only where the channel declares a scale.
  if (scaleKeys_[0].any() || scaleKeys_[1].any()) entries.push_back({kScaleWhiteKey, QStringLiteral("音階の鍵")});
  int x = kLeftMargin;
  const int swatch = 10;
  const int middle = geometry.legendTop + kLegendHeight / 2;
  painter.setPen(palette().color(QPalette::Text));
  for (const auto& entry : entries) {
    painter.fillRect(QRect(x, middle - swatch / 2, swatch, swatch), entry.colour);
    x += swatch + 4;
    const int textWidth = painter.fontMetrics().horizontalAdvance(entry.text);
    painter.drawText(QRect(x, geometry.legendTop, textWidth, kLegendHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     entry.text);
    // The next entry starts 16 pixels after this text. Widths are measured, so optional entries
    // need no fixed places; a row wider than the widget is cut off at the right.
    x += textWidth + 16;
  }
}

// For an output key, merging outranks clamping, and clamping outranks folding. An input key takes
// the colour of its own line, so the two can be followed together.
QColor NoteMapView::KeyColour(Keyboard keyboard, int key) const {
  if (keyboard == Keyboard::kOutput) {
    if (!usedOutput_[key]) return {};
    if (merged_[key]) return kMergeColour;
    if (clampedOutput_[key]) return kClampColour;
    return foldedOutput_[key] ? kFoldColour : kOutputColour;
  }
  if (!usedInput_[key]) return {};
  // The search always finds a mapping: usedInput_ was filled from the same list, so the result can
  // be dereferenced without a test.
  const auto mapping = std::find_if(mappings_.begin(), mappings_.end(),
                                    [key](const KeyMapping& m) { return m.input == key; });
  return LineColour(*mapping);
}

// Here clamping outranks merging, the reverse of an output key. If 124 goes to 127 unclamped and
// 125 is limited to 127, key 127 and the line from 124 have the merge colour, but the line from
// 125 has the clamp colour.
QColor NoteMapView::LineColour(const KeyMapping& mapping) const {
  if (mapping.clamped) return kClampColour;
  if (merged_[mapping.output]) return kMergeColour;
  return mapping.folded ? kFoldColour : kOutputColour;
}

bool NoteMapView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  for (Keyboard keyboard : {Keyboard::kInput, Keyboard::kOutput}) {
    if (const int key = KeyAt(keyboard, help->pos()); key >= 0) {
      QToolTip::showText(help->globalPos(), KeyToolTip(keyboard, key), this);
      return true;
    }
  }
  QToolTip::hideText();
  // Away from the keys the old tooltip is hidden and the event ignored, yet true is returned
  // because it has been dealt with here.
  event->ignore();
  return true;
}

// Testing the painted rectangles one by one keeps the hit test true to their rounding, which a
// division by the key width would not. The result is -1 outside the keyboard.
int NoteMapView::KeyAt(Keyboard keyboard, QPoint point) const {
  for (int key = 0; key < kKeyCount; ++key) {
    if (KeyRect(keyboard, key).contains(point)) return key;
  }
  return -1;
}

// Gathers the partners from the other side of the map. An output key can have several, and one
// clamped or folded note among them is enough to add that remark. A key without partners shows
// just its name.
QString NoteMapView::KeyToolTip(Keyboard keyboard, int key) const {
  QStringList partners;
  bool clamped = false;
  bool folded = false;
  for (const KeyMapping& mapping : mappings_) {
    const bool mine = keyboard == Keyboard::kInput ? mapping.input == key : mapping.output == key;
    if (!mine) continue;
    partners << KeyName(keyboard == Keyboard::kInput ? mapping.output : mapping.input);
    clamped = clamped || mapping.clamped;
    folded = folded || mapping.folded;
  }
  if (partners.isEmpty()) return KeyName(key);
  QString text = keyboard == Keyboard::kInput
                     ? QStringLiteral("入力 %1 → 出力 %2").arg(KeyName(key), partners.join(QStringLiteral(", ")))
                     : QStringLiteral("出力 %1 ← 入力 %2").arg(KeyName(key), partners.join(QStringLiteral(", ")));
  if (clamped) text += QStringLiteral("\n") + ClampedText(range_.first, range_.second);
  if (folded) text += QStringLiteral("\nオクターブを動かして音域に戻しています");
  return text;
}

}  // namespace varnel::check
