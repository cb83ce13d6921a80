// The note map of one channel: the input keyboard above, the output keyboard
// below, both 0 to 127, and a line from each input key that occurs in the
// file to the key the settings send it to. Output keys reached from two or
// more input keys, and the lines into them, are drawn in the merge colour;
// notes limited to 0 or 127 in the clamp colour. A legend says which is
// which, and a key's tooltip lists its notes. Where the channel declares a
// scale, its keys are shaded on the input keyboard, and the target scale's
// on the output keyboard.
#pragma once

#include <QWidget>
#include <bitset>
#include <cstdint>
#include <vector>

#include "ui/CheckStyle.h"

namespace varnel::check {

// An input key that occurs on the channel, and the output key it becomes.
struct KeyMapping {
  uint8_t input = 0;
  uint8_t output = 0;
  // The rule gave a key below 0 or above 127 (or outside the channel's
  // range), limited to the nearest end.
  bool clamped = false;
  // The range step moved it by whole octaves into the channel's range.
  bool folded = false;
};

class NoteMapView : public QWidget {
  Q_OBJECT

 public:
  enum class Keyboard { kInput, kOutput };

  explicit NoteMapView(QWidget* parent = nullptr);

  // Nothing to draw but the keyboards when empty. One mapping per input key;
  // input keys above 127 (note bytes of a broken file) have no line.
  // `range` is the channel's range, which the tooltips of clamped keys name.
  void SetMappings(std::vector<KeyMapping> mappings, std::pair<int, int> range = {0, 127});
  const std::vector<KeyMapping>& Mappings() const { return mappings_; }
  // The keys of the channel's scale on each keyboard (none: no shading).
  void SetScaleKeys(std::bitset<kKeyCount> input, std::bitset<kKeyCount> output);
  bool IsScaleKey(Keyboard keyboard, int key) const { return scaleKeys_[keyboard == Keyboard::kOutput][key]; }
  // Output keys reached from two or more input keys.
  bool IsMerged(int outputKey) const { return merged_[outputKey]; }

  // Where a key is drawn, in the widget's coordinates.
  QRect KeyRect(Keyboard keyboard, int key) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Geometry;
  Geometry Layout() const;
  void PaintKeyboard(QPainter& painter, Keyboard keyboard) const;
  void PaintLines(QPainter& painter) const;
  void PaintOctaveNames(QPainter& painter, Keyboard keyboard) const;
  void PaintLegend(QPainter& painter) const;
  // The colour a key is filled with: none (the keyboard's own) when the key
  // takes no part in the map.
  QColor KeyColour(Keyboard keyboard, int key) const;
  QColor LineColour(const KeyMapping& mapping) const;
  QString KeyToolTip(Keyboard keyboard, int key) const;
  int KeyAt(Keyboard keyboard, QPoint point) const;

  std::vector<KeyMapping> mappings_;
  std::bitset<kKeyCount> merged_;
  std::bitset<kKeyCount> clampedOutput_;
  std::bitset<kKeyCount> foldedOutput_;
  std::pair<int, int> range_{0, 127};
  std::bitset<kKeyCount> usedInput_;
  std::bitset<kKeyCount> usedOutput_;
  std::bitset<kKeyCount> scaleKeys_[2];  // input, output
};

}  // namespace varnel::check
