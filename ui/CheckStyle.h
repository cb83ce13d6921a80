// What the check window's table, note map and piano roll share, so that a
// colour means the same thing in all three: the colours of merged,
// colliding and clamped notes, and the names of the keys.
#pragma once

#include <QColor>
#include <QString>

#include "engine/ConversionReport.h"
#include "engine/NoteClassifier.h"

namespace varnel::check {

// Two or more input keys of a channel that go to one output key.
inline const QColor kMergeColour{0xE0, 0x80, 0x00};
// A note that starts on an output key already sounding from another input key.
inline const QColor kCollisionColour{0xD0, 0x20, 0x20};
// A note the rule put below 0 or above 127 (or outside the channel's range),
// limited to the nearest end.
inline const QColor kClampColour{0x80, 0x30, 0xC0};
// A note the range step moved by whole octaves into the channel's range.
inline const QColor kFoldColour{0x00, 0x99, 0xAA};
// A note whose collision the settings repair: the notes before it ended
// early, or itself left out.
inline const QColor kRepairColour{0xE0, 0x40, 0xA0};
// Every other line of the map and note of the converted song.
inline const QColor kOutputColour{0x20, 0x60, 0xC0};
// The original song's notes, under the converted ones.
inline const QColor kInputColour{0x90, 0x90, 0x90, 0x80};
// The keys of a channel's scale on the note map: a pale shade on white keys,
// a dark one on black keys.
inline const QColor kScaleWhiteKey{0xDD, 0xF0, 0xD0};
inline const QColor kScaleBlackKey{0x30, 0x58, 0x28};
// The position of the A/B player.
inline const QColor kPlayLineColour{0x00, 0x90, 0x40};

// The table's cells with counts above 0: a light tint of the same colour.
inline QColor Tint(const QColor& colour) { return QColor::fromHsv(colour.hue(), 60, 255); }

// The colour of a report's column (kReportColumns): invalid for kNone.
QColor ColourOf(ColumnTint tint);

inline bool IsBlackKey(int key) {
  const int pitchClass = key % 12;
  return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

// The name of a C key as the settings dialog's note list gives it: 60 is
// C3, 0 is C-2. Only the C of each octave is named.
inline QString OctaveName(int key) { return QStringLiteral("C%1").arg(key / 12 - 2); }

// "C3 (60)", "F#-1 (18)": any key with its number.
QString KeyName(int key);

// What a note limited to the end of its channel's range is told: "0〜127"
// unless the channel has a range of its own.
QString ClampedText(int low, int high);

}  // namespace varnel::check
