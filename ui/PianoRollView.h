// The piano roll of one channel, before and after: each note of the original
// song drawn faintly on its input key, the converted note on its output key
// on top; notes that collide in the collision colour, clamped notes in the
// clamp colour. Time runs to the right in bars and beats of the file's
// division (in ticks for a time-code division), keys upwards. Ctrl+wheel (or
// + and - with the focus here) zooms the time, the scroll bars and arrow keys
// scroll, and the A/B player's position is a moving line.
//
// Only what is exposed is painted: the notes are kept in order of their
// start, and a paint looks at those that can reach the exposed ticks.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::check {

// One note of a channel: the ticks from its note-on to the note-off that
// ends it (the end of the file when none does), its key in the original and
// in the conversion.
struct RollNote {
  uint64_t start = 0;
  uint64_t end = 0;
  uint8_t input = 0;
  uint8_t output = 0;
  // Its note-on starts on an output key already sounding from another input key.
  bool collision = false;
  // The rule put it below 0 or above 127, or outside the channel's range.
  bool clamped = false;
  // Its channel is muted: the conversion does not sound it.
  bool muted = false;
  // The range step moved it by whole octaves into the channel's range.
  bool folded = false;
  // Its collision is repaired: the notes sounding on its key end at its
  // start, or (merging) it is left out and the key sounds on.
  bool repaired = false;
  // Where its note-on is in the file (NoteEvent::offset).
  uint64_t offset = 0;
};

// A channel's notes in order of their start.
using RollNotes = std::vector<RollNote>;

class PianoRollView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit PianoRollView(QWidget* parent = nullptr);

  // The division word of the file's header: ticks per quarter note, or with
  // its top bit set a time-code division, which the ruler counts in ticks.
  // `length` is the last tick of the song.
  void SetSong(uint16_t division, uint64_t length);
  // Shows the notes of a channel, ordered by start, scrolled to their keys.
  // `range` is the channel's range, which the tooltips of clamped notes name.
  void SetNotes(std::shared_ptr<const RollNotes> notes, std::pair<int, int> range = {0, 127});

  // The A/B player's position; nothing hides the line.
  void SetPlayPosition(std::optional<int> tick);
  std::optional<int> PlayPosition() const { return playPosition_; }
  // Scrolls the least that shows the tick, as the position line moves on.
  void EnsureTickVisible(int tick);

  double PixelsPerTick() const { return pixelsPerTick_; }
  // Zooms keeping the tick at the viewport's x coordinate `anchorX` in place.
  void Zoom(double factor, int anchorX);

  // Where a tick and a key are drawn, in the viewport's coordinates: the left
  // edge of the tick, the middle of the key's row.
  QPoint PointOf(int tick, int key) const;
  // What the tooltip at a point of the viewport says: the note drawn there,
  // converted or, faintly, original; empty where no note is drawn.
  QString NoteToolTip(QPoint point) const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  class Ruler;
  class KeyNames;
  friend class Ruler;
  friend class KeyNames;

  double XOfTick(double tick) const;
  double TickOfX(double x) const;
  int YOfKey(int key) const;
  int KeyOfY(int y) const;
  // The zoom limited to what the scroll bars can measure.
  double LimitedZoom(double pixelsPerTick) const;
  void UpdateScrollBars();
  void PaintRows(QPainter& painter, const QRect& exposed) const;
  void PaintGrid(QPainter& painter, const QRect& exposed) const;
  void PaintNotes(QPainter& painter, const QRect& exposed) const;
  void PaintRuler(QPainter& painter, const QRect& exposed) const;
  void PaintKeyNames(QPainter& painter, const QRect& exposed) const;
  // The range of notes that can reach ticks first..last.
  std::pair<RollNotes::const_iterator, RollNotes::const_iterator> NotesAround(double first, double last) const;
  void UpdatePlayLine(std::optional<int> tick);
  // Scrolls to the middle of the keys the notes use, and to their first bar
  // when it is off to the right.
  void ScrollToNotes();

  Ruler* ruler_;
  KeyNames* keyNames_;
  std::shared_ptr<const RollNotes> notes_;
  std::pair<int, int> range_{0, 127};
  uint64_t longestNote_ = 0;
  uint16_t division_ = 96;
  uint64_t length_ = 0;
  double pixelsPerTick_ = 0.25;
  std::optional<int> playPosition_;
  bool scrollToNotesWhenShown_ = false;
};

}  // namespace varnel::check
