/*
 * Shows a song before and after conversion as a scrollable, zoomable piano roll with a bar ruler
 * and octave names. SetSong sets the time scale and goes back to the start, so it belongs before
 * SetNotes, which scrolls to the notes using that scale. XOfTick, TickOfX, YOfKey and KeyOfY
 * convert between song and viewport through pixelsPerTick_ and the scroll bars' values, and
 * painting, tooltips and zooming all go through them. The ruler and the key names are separate
 * widgets in the viewport's margins that call back into the view to paint themselves. The notes
 * must be sorted by start, because drawing and hit tests find them by binary search.
 */
#include "ui/PianoRollView.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "ui/CheckStyle.h"

namespace varnel::check {

namespace {

constexpr int kKeyHeight = 6;
// 128 keys of 6 pixels, 768 in all; the height doesn't change with the zoom, which is horizontal.
constexpr int kContentHeight = kKeyCount * kKeyHeight;
constexpr int kRulerHeight = 18;
constexpr int kKeyNamesWidth = 40;
// Room after the last tick, so that the end of the song is not at the edge.
constexpr int kTrailingRoom = 40;
// The closest lines the grid draws, and the closest labels of the ruler.
constexpr double kMinLineSpacing = 5;
constexpr double kMinLabelSpacing = 48;
// A scroll area's content is measured in ints: the zoom stops well before.
constexpr double kMaxContentWidth = 1e9;
constexpr double kZoomStep = 1.25;

const QColor kBlackKeyRow{0xF0, 0xF0, 0xF0};
const QColor kBeatLine{0xE4, 0xE4, 0xE4};
const QColor kBarLine{0xB8, 0xB8, 0xB8};
const QColor kOctaveLine{0xD0, 0xD0, 0xE8};

// The division word: ticks per quarter note, or 0 for a time-code division
// (top bit set: frames per second and ticks per frame).
int TicksPerQuarter(uint16_t division) { return (division & 0x8000) ? 0 : division; }

// Ticks per second of a time-code division.
int TicksPerSecond(uint16_t division) {
  // The high byte is the negative number of frames per second. 0xE728 has -25 there and 40 ticks
  // per frame, so 1000 ticks per second. A division of 0 comes here as well; the lower limit of 1
  // keeps the result usable as a divisor.
  const int frames = -static_cast<int8_t>(division >> 8);
  return std::max(1, frames * (division & 0xFF));
}

// The smallest of 1, 2, 5, 10, 20, 50, ... ticks that is at least `ticks`.
double RoundStep(double ticks) {
  // For 52.08 ticks the tries run 1, 2, 5, 10, 20, 50 and stop at 100.
  double step = 1;
  for (;;) {
    for (double multiple : {1.0, 2.0, 5.0}) {
      if (step * multiple >= ticks) return step * multiple;
    }
    step *= 10;
  }
}

// The smallest of unit, 2 units, 4 units, ... that spans `ticks`.
double DoublingStep(double unit, double ticks) {
  // The unit has to be above zero, or the doubling would never end. A bar of 384 ticks that must
  // span 1000 becomes 768, then 1536.
  double step = unit;
  while (step < ticks) step *= 2;
  return step;
}

// A note can carry several marks but has one colour, so the order is a ranking: repair, collision,
// fold, clamp. NoteToolTip names all of them.
QColor NoteColour(const RollNote& note) {
  if (note.repaired) return kRepairColour;
  if (note.collision) return kCollisionColour;
  if (note.folded) return kFoldColour;
  return note.clamped ? kClampColour : kOutputColour;
}

}  // namespace

// The bar and beat numbers above the notes, scrolled with them.
class PianoRollView::Ruler : public QWidget {
 public:
  // The view is the parent and deletes the ruler, so the plain pointer back to it stays valid.
  explicit Ruler(PianoRollView* view) : QWidget(view), view_(view) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    // The ruler has the viewport's left edge and width, so XOfTick gives positions that are right
    // in its coordinates too. The key names share the viewport's top and height in the same way.
    view_->PaintRuler(painter, event->rect());
  }

 private:
  PianoRollView* view_;
};

// The name of each octave's C beside the notes, scrolled with them.
class PianoRollView::KeyNames : public QWidget {
 public:
  explicit KeyNames(PianoRollView* view) : QWidget(view), view_(view) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    view_->PaintKeyNames(painter, event->rect());
  }

 private:
  PianoRollView* view_;
};

PianoRollView::PianoRollView(QWidget* parent)
    : QAbstractScrollArea(parent), ruler_(new Ruler(this)), keyNames_(new KeyNames(this)) {
  // The margins make room for the two side widgets, which are children of the view and not of the
  // viewport; resizeEvent puts them there.
  setViewportMargins(kKeyNamesWidth, kRulerHeight, 0, 0);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(kKeyHeight * 2);
  horizontalScrollBar()->setSingleStep(20);
  // An empty song gives the division and the zoom usable values before the first paint; TickOfX
  // divides by pixelsPerTick_.
  SetSong(96, 0);
}

void PianoRollView::SetSong(uint16_t division, uint64_t length) {
  division_ = division;
  // Set before the zoom is worked out, since LimitedZoom reads it.
  length_ = length;
  // A quarter note 24 pixels wide; a second 96 for a time-code division.
  const int quarter = TicksPerQuarter(division);
  // A division of 96 gives 0.25 pixels per tick, a time-code division of 1000 ticks per second
  // 0.096.
  pixelsPerTick_ = LimitedZoom(quarter > 0 ? 24.0 / quarter : 96.0 / TicksPerSecond(division));
  UpdateScrollBars();
  horizontalScrollBar()->setValue(0);
  viewport()->update();
  ruler_->update();
}

// Null is allowed and clears the notes. The range serves only the text for clamped notes in the
// tooltips.
void PianoRollView::SetNotes(std::shared_ptr<const RollNotes> notes, std::pair<int, int> range) {
  notes_ = std::move(notes);
  range_ = range;
  // NotesAround uses the longest length to tell how far before the visible part a note still
  // sounding in it may have started.
  longestNote_ = 0;
  if (notes_) {
    for (const RollNote& note : *notes_) longestNote_ = std::max(longestNote_, note.end - note.start);
  }
  // A hidden view does not have its size yet: it scrolls when shown.
  scrollToNotesWhenShown_ = !isVisible();
  if (!scrollToNotesWhenShown_) ScrollToNotes();
  viewport()->update();
}

// Centres the keys in use vertically, counting both the original and the converted ones, muted
// notes included.
void PianoRollView::ScrollToNotes() {
  if (!notes_ || notes_->empty()) return;
  int lowest = kKeyCount;
  int highest = -1;
  for (const RollNote& note : *notes_) {
    // A note byte above 127 (a broken file) is drawn above the top key.
    const int input = std::min<int>(note.input, kKeyCount - 1);
    lowest = std::min({lowest, input, int(note.output)});
    highest = std::max({highest, input, int(note.output)});
  }
  // Both YOfKey results have the scroll value taken off, so their mean has it taken off once, and
  // adding it gives a position in the content. For keys 48 to 72 that is (474 + 330 + 6) / 2 =
  // 405, whatever the scroll value was.
  const int middle = (YOfKey(lowest) + YOfKey(highest) + kKeyHeight) / 2 + verticalScrollBar()->value();
  verticalScrollBar()->setValue(middle - viewport()->height() / 2);
  // A part that starts late in the song is shown from the bar of its first note.
  const uint64_t first = notes_->front().start;
  // Left alone during playback, when the play position guides the view, and when the first note
  // doesn't lie beyond the right edge.
  if (!playPosition_ && XOfTick(first) >= viewport()->width()) {
    const int quarter = TicksPerQuarter(division_);
    const uint64_t bar = quarter > 0 ? 4 * quarter : 1;
    // The integer division drops the part within the bar: with 384 ticks a bar, tick 10000 becomes
    // 9984, pixel 2496 at 0.25 pixels per tick.
    horizontalScrollBar()->setValue(static_cast<int>(first / bar * bar * pixelsPerTick_));
  }
}

void PianoRollView::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  if (scrollToNotesWhenShown_) ScrollToNotes();
  // Cleared so that hiding and showing the view again keeps the place the user scrolled to, unless
  // new notes came meanwhile.
  scrollToNotesWhenShown_ = false;
}

// The strip at the old position is invalidated before the position is replaced, otherwise the old
// line would stay on the screen. An empty value takes the line away.
void PianoRollView::SetPlayPosition(std::optional<int> tick) {
  if (tick == playPosition_) return;
  UpdatePlayLine(playPosition_);
  playPosition_ = tick;
  UpdatePlayLine(playPosition_);
}

void PianoRollView::UpdatePlayLine(std::optional<int> tick) {
  if (!tick) return;
  const int x = static_cast<int>(std::floor(XOfTick(*tick)));
  // The line covers x and x + 1; the strip leaves a margin on both sides, and the rest of the
  // viewport needn't be painted again at each step.
  viewport()->update(QRect(x - 2, 0, 5, viewport()->height()));
}

// Scrolls only when the tick is left of the view or within 40 pixels of its right edge or beyond.
// In a view 800 wide, a tick at content pixel 5000 scrolls it to 4800, so the line goes on at 200.
void PianoRollView::EnsureTickVisible(int tick) {
  const double x = XOfTick(tick);
  const int width = viewport()->width();
  if (x >= 0 && x < width - kTrailingRoom) return;
  // Turn the page so that the line goes on from a quarter of the width.
  horizontalScrollBar()->setValue(static_cast<int>(tick * pixelsPerTick_) - width / 4);
}

void PianoRollView::Zoom(double factor, int anchorX) {
  const double anchorTick = TickOfX(anchorX);
  const int quarter = TicksPerQuarter(division_);
  const double ticksPerUnit = quarter > 0 ? quarter : TicksPerSecond(division_);
  // Between a pixel and two thousand pixels per quarter note (or second).
  const double zoomed = LimitedZoom(std::clamp(pixelsPerTick_ * factor, 1.0 / ticksPerUnit, 2000.0 / ticksPerUnit));
  if (zoomed == pixelsPerTick_) return;
  pixelsPerTick_ = zoomed;
  // The range has to grow first: a scroll bar limits a value to its current range, and the anchor
  // would slip when zooming in near the end.
  UpdateScrollBars();
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(anchorTick * pixelsPerTick_ - anchorX)));
  viewport()->update();
  ruler_->update();
}

QPoint PianoRollView::PointOf(int tick, int key) const {
  return QPoint(static_cast<int>(std::floor(XOfTick(tick))), YOfKey(key) + kKeyHeight / 2);
}

QSize PianoRollView::sizeHint() const { return QSize(800, kRulerHeight + kKeyHeight * 48); }

double PianoRollView::XOfTick(double tick) const { return tick * pixelsPerTick_ - horizontalScrollBar()->value(); }

double PianoRollView::TickOfX(double x) const { return (x + horizontalScrollBar()->value()) / pixelsPerTick_; }

// Key 127 is the top row, so a higher key has a smaller y.
int PianoRollView::YOfKey(int key) const { return (kKeyCount - 1 - key) * kKeyHeight - verticalScrollBar()->value(); }

// Rounding down instead of towards zero matters above the content: with no scrolling, y = -1 gives
// key 128, not 127. The result can lie outside 0 to 127, so callers that loop over keys limit it.
int PianoRollView::KeyOfY(int y) const {
  return kKeyCount - 1 - static_cast<int>(std::floor(double(y + verticalScrollBar()->value()) / kKeyHeight));
}

// Keeps the content within a billion pixels, which still fits an int with the trailing room added.
// An empty song counts as one tick, which avoids a division by zero.
double PianoRollView::LimitedZoom(double pixelsPerTick) const {
  return std::min(pixelsPerTick, kMaxContentWidth / double(std::max<uint64_t>(length_, 1)));
}

// Needed after each change of the length, the zoom or the viewport's size. The range ends where
// the content's last pixel meets the viewport's edge, and is zero when everything fits.
void PianoRollView::UpdateScrollBars() {
  const QSize size = viewport()->size();
  const int contentWidth = static_cast<int>(std::ceil(length_ * pixelsPerTick_)) + kTrailingRoom;
  horizontalScrollBar()->setRange(0, std::max(0, contentWidth - size.width()));
  horizontalScrollBar()->setPageStep(size.width());
  verticalScrollBar()->setRange(0, std::max(0, kContentHeight - size.height()));
  verticalScrollBar()->setPageStep(size.height());
}

void PianoRollView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The viewport's place is read after the base class has handled the resize, and the side widgets
  // are lined up with it.
  const QRect area = viewport()->geometry();
  ruler_->setGeometry(area.left(), area.top() - kRulerHeight, area.width(), kRulerHeight);
  keyNames_->setGeometry(area.left() - kKeyNamesWidth, area.top(), kKeyNamesWidth, area.height());
  UpdateScrollBars();
}

void PianoRollView::scrollContentsBy(int dx, int dy) {
  // Moves the pixels already painted, notes and play line alike, so just the strip that comes into
  // view is painted. The side widgets are redrawn only for the direction that concerns them.
  viewport()->scroll(dx, dy);
  if (dx != 0) ruler_->update();
  if (dy != 0) keyNames_->update();
}

void PianoRollView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  // A usual wheel notch is 120 units; finer devices send parts of it, and the power below makes
  // two half notches zoom exactly as far as one whole.
  const double notches = event->angleDelta().y() / 120.0;
  if (notches != 0) Zoom(std::pow(kZoomStep, notches), static_cast<int>(event->position().x()));
  // Accepted even without vertical movement, so that a parent doesn't scroll while Ctrl is held.
  event->accept();
}

void PianoRollView::keyPressEvent(QKeyEvent* event) {
  const int middle = viewport()->width() / 2;
  switch (event->key()) {
    case Qt::Key_Plus:
    // The same key as plus on many keyboards, so zooming in works there without Shift.
    case Qt::Key_Equal:
      Zoom(kZoomStep, middle);
      return;
    case Qt::Key_Minus:
      Zoom(1 / kZoomStep, middle);
      return;
    case Qt::Key_Home:
      horizontalScrollBar()->setValue(0);
      return;
    case Qt::Key_End:
      horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

bool PianoRollView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = NoteToolTip(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, viewport());
    }
    // Handled here in both cases, so the base class doesn't see tooltip events.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// The scroll area passes on the viewport's paint events, with the part of
// the viewport that is exposed.
void PianoRollView::paintEvent(QPaintEvent* event) {
  const QRect exposed = event->rect();
  QPainter painter(viewport());
  painter.setClipRect(exposed);
  // Painted from back to front: rows, grid, notes, play line. Another order would let the rows'
  // shading cover what is above it.
  PaintRows(painter, exposed);
  PaintGrid(painter, exposed);
  PaintNotes(painter, exposed);
  if (playPosition_) {
    const int x = static_cast<int>(std::floor(XOfTick(*playPosition_)));
    painter.fillRect(QRect(x, exposed.top(), 2, exposed.height()), kPlayLineColour);
  }
}

void PianoRollView::PaintRows(QPainter& painter, const QRect& exposed) const {
  // The key numbers fall as y grows, so the top of the exposed part gives the highest key. The
  // limits matter when the viewport is taller than the 768 pixels of the keys.
  const int top = std::min(kKeyCount - 1, KeyOfY(exposed.top()));
  const int bottom = std::max(0, KeyOfY(exposed.bottom()));
  for (int key = top; key >= bottom; --key) {
    const int y = YOfKey(key);
    if (IsBlackKey(key)) painter.fillRect(QRect(exposed.left(), y, exposed.width(), kKeyHeight), kBlackKeyRow);
    // A line under each C marks the octaves.
    if (key % 12 == 0) painter.fillRect(QRect(exposed.left(), y + kKeyHeight - 1, exposed.width(), 1), kOctaveLine);
  }
}

// Draws beat lines where they are at least 5 pixels apart, otherwise only bar lines, whose step
// doubles until they are that far apart. With 96 ticks per quarter at 0.04 pixels per tick, beats
// would be 3.84 pixels apart, so just the bars remain, 15.36 apart.
void PianoRollView::PaintGrid(QPainter& painter, const QRect& exposed) const {
  const int quarter = TicksPerQuarter(division_);
  const double bar = quarter > 0 ? 4.0 * quarter : TicksPerSecond(division_);
  // A time-code division has no beats: a round number of ticks takes their place and a second that
  // of the bar. At 0.096 pixels per tick and 1000 ticks per second, that is a line each 100 ticks
  // and a bar line each 1000.
  const double beat = quarter > 0 ? quarter : RoundStep(kMinLineSpacing / pixelsPerTick_);
  const double barStep = DoublingStep(bar, kMinLineSpacing / pixelsPerTick_);
  const bool beats = beat * pixelsPerTick_ >= kMinLineSpacing;
  const double step = beats ? beat : barStep;
  // Starting on a multiple of the step puts the lines in the same places whichever part is
  // exposed.
  const double first = std::floor(TickOfX(exposed.left()) / step) * step;
  const double last = std::min<double>(TickOfX(exposed.right() + 1), length_);
  for (double tick = first; tick <= last; tick += step) {
    // The ticks and steps are whole numbers held in doubles, so the comparison with zero is exact.
    const bool onBar = std::fmod(tick, barStep) == 0;
    const int x = static_cast<int>(std::floor(XOfTick(tick)));
    painter.fillRect(QRect(x, exposed.top(), 1, exposed.height()), onBar ? kBarLine : kBeatLine);
  }
}

// Finds the notes that may touch the ticks from first to last; notes_ must not be null. With 1000
// to 2000.5 and a longest note of 400, it returns the starts from 600 to 2000. A note from 600 to
// 700 is among them though it has ended, so callers still have to compare each end with first.
std::pair<RollNotes::const_iterator, RollNotes::const_iterator> PianoRollView::NotesAround(double first,
                                                                                            double last) const {
  const auto byStart = [](const RollNote& note, double tick) { return note.start < tick; };
  const auto begin = std::lower_bound(notes_->begin(), notes_->end(), first - longestNote_, byStart);
  const auto end = std::lower_bound(begin, notes_->end(), std::floor(last) + 1, byStart);
  return {begin, end};
}

void PianoRollView::PaintNotes(QPainter& painter, const QRect& exposed) const {
  if (!notes_) return;
  const double first = TickOfX(exposed.left());
  const auto [begin, end] = NotesAround(first, TickOfX(exposed.right() + 1));
  const auto noteRect = [this](const RollNote& note, int key) {
    const int left = static_cast<int>(std::floor(XOfTick(note.start)));
    // At least two pixels wide, so a very short note stays visible when zoomed out.
    const int right = std::max(left + 2, static_cast<int>(std::floor(XOfTick(note.end))));
    // One pixel less than the row, which leaves a gap between notes on neighbouring keys.
    return QRect(left, YOfKey(key) + 1, right - left, kKeyHeight - 1);
  };
  // The original song first, faint, then the converted notes over it.
  for (auto note = begin; note != end; ++note) {
    if (note->end >= first) painter.fillRect(noteRect(*note, note->input), kInputColour);
  }
  // A second pass rather than one loop for both, so that no original note covers a converted one.
  for (auto note = begin; note != end; ++note) {
    if (note->end >= first && !note->muted) painter.fillRect(noteRect(*note, note->output), NoteColour(*note));
  }
}

void PianoRollView::PaintRuler(QPainter& painter, const QRect& exposed) const {
  painter.setPen(palette().color(QPalette::WindowText));
  const int quarter = TicksPerQuarter(division_);
  // Starts one label's spacing to the left, since the text stands to the right of its mark and can
  // reach into the exposed part from a mark outside it.
  const double first = TickOfX(exposed.left() - kMinLabelSpacing);
  const double last = TickOfX(exposed.right() + 1);
  if (quarter == 0) {
    // A time-code division: plain tick numbers at round steps.
    const double step = RoundStep(kMinLabelSpacing / pixelsPerTick_);
    for (double tick = std::max(0.0, std::floor(first / step) * step); tick <= last; tick += step) {
      const int x = static_cast<int>(std::floor(XOfTick(tick)));
      painter.drawLine(x, kRulerHeight - 5, x, kRulerHeight);
      painter.drawText(QPoint(x + 2, kRulerHeight - 6), QString::number(static_cast<qint64>(tick)));
    }
    return;
  }
  // Bars of four quarter notes, numbered from 1; beats as bar.beat when there
  // is room for them.
  const double bar = 4.0 * quarter;
  const bool beatLabels = quarter * pixelsPerTick_ >= kMinLabelSpacing;
  // At 0.25 pixels per tick a quarter of 96 ticks has 24 pixels, too few for a label, so only bars
  // are numbered, 96 pixels apart. From 0.5 on, each beat has its label.
  const double step = beatLabels ? quarter : DoublingStep(bar, kMinLabelSpacing / pixelsPerTick_);
  for (double tick = std::max(0.0, std::floor(first / step) * step); tick <= last; tick += step) {
    const int x = static_cast<int>(std::floor(XOfTick(tick)));
    const auto barNumber = static_cast<qint64>(tick / bar) + 1;
    // With 96 ticks per quarter, tick 480 is one bar and one beat in: bar 2, beat 2, shown as 2.2.
    // A first beat shows the bar number alone, with a longer mark.
    const auto beatNumber = static_cast<qint64>(std::fmod(tick, bar) / quarter) + 1;
    const QString label =
        beatNumber == 1 ? QString::number(barNumber) : QStringLiteral("%1.%2").arg(barNumber).arg(beatNumber);
    painter.drawLine(x, beatNumber == 1 ? 2 : kRulerHeight - 5, x, kRulerHeight);
    painter.drawText(QPoint(x + 3, kRulerHeight - 5), label);
  }
}

void PianoRollView::PaintKeyNames(QPainter& painter, const QRect& exposed) const {
  painter.setPen(palette().color(QPalette::WindowText));
  QFont small = font();
  small.setPixelSize(10);
  painter.setFont(small);
  for (int key = 0; key < kKeyCount; key += 12) {
    // The text is taller than a key, so its box shares the bottom edge of the C's row and reaches
    // up over the row above. Octaves are 72 pixels apart, so names don't overlap.
    const QRect row(0, YOfKey(key) + kKeyHeight - 12, kKeyNamesWidth - 4, 12);
    if (row.intersects(exposed)) painter.drawText(row, Qt::AlignRight | Qt::AlignBottom, OctaveName(key));
  }
}

// Looks for a converted note under the pointer first, as those are drawn on top, and for an
// original one only if there is none. Within a pass the note that starts first wins. An empty text
// means that there is no note and tells viewportEvent to hide the tooltip.
QString PianoRollView::NoteToolTip(QPoint point) const {
  if (!notes_) return {};
  const double tick = TickOfX(point.x());
  const int key = KeyOfY(point.y());
  // A single point in time as both ends gives the notes that start at or before it, back by the
  // longest length.
  const auto [begin, end] = NotesAround(tick, tick);
  const RollNote* found = nullptr;
  // A muted note's converted form is silent and not drawn: only its original is.
  for (auto note = begin; note != end && !found; ++note) {
    if (note->end >= tick && note->output == key && !note->muted) found = &*note;
  }
  for (auto note = begin; note != end && !found; ++note) {
    if (note->end >= tick && note->input == key) found = &*note;
  }
  if (!found) return {};
  QString text = QStringLiteral("入力 %1 → 出力 %2\nティック %3〜%4")
                     .arg(KeyName(found->input), KeyName(found->output))
                     .arg(found->start)
                     .arg(found->end);
  // These remarks add up, so a note that was both folded and repaired gets both lines although its
  // colour shows only the repair.
  if (found->collision) text += QStringLiteral("\n衝突: 出力の鍵がほかの入力の鍵の音で鳴っています");
  if (found->repaired) text += QStringLiteral("\n修復: この鍵で鳴っていた音を切るか、この音をまとめました");
  if (found->clamped) text += QStringLiteral("\n") + ClampedText(range_.first, range_.second);
  if (found->folded) text += QStringLiteral("\nオクターブを動かして音域に戻しています");
  if (found->muted) text += QStringLiteral("\nミュート: 変換後は鳴りません");
  return text;
}

}  // namespace varnel::check
