/*
 * Builds the one-line texts for scales and shift tables, naming pitch classes by their index in
 * kPitchClassNames.
 */
#include "ui/ScaleText.h"

#include <QStringList>

namespace varnel::scales {

QString ScaleLabel(const Scale& scale) {
  const QString tonic = QString::fromLatin1(kPitchClassNames[scale.tonic]);
  if (scale.mode) {
    // The mode's value serves as index, so kScaleModes must keep the order of ScaleMode.
    return tonic + QLatin1Char(' ') + QString::fromUtf8(kScaleModes[static_cast<size_t>(*scale.mode)].label);
  }
  QStringList notes;
  // Absolute pitch classes, so the names need no shifting by the tonic.
  for (int pitchClass : scale.AbsolutePitchClasses()) notes << QString::fromLatin1(kPitchClassNames[pitchClass]);
  return tonic + QStringLiteral(": ") + notes.join(QLatin1Char(','));
}

QString ShiftsText(const PitchShifts& shifts) {
  QStringList parts;
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    parts << QStringLiteral("%1:%2").arg(QString::fromLatin1(kPitchClassNames[pc])).arg(shifts[pc]);
  }
  return parts.join(QLatin1Char(' '));
}

}  // namespace varnel::scales
