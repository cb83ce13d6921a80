/*
 * Turns key numbers, column tints and range limits into what the check window displays.
 */
#include "ui/CheckStyle.h"

#include "engine/ChannelSettings.h"

namespace varnel::check {

QString KeyName(int key) {
  // Octaves start at -2: key 60 gives 60 / 12 - 2 = 3, and key 18 gives -1.
  return QStringLiteral("%1%2 (%3)")
      .arg(QString::fromLatin1(kPitchClassNames[key % kPitchClassCount]))
      .arg(key / 12 - 2)
      .arg(key);
}

QColor ColourOf(ColumnTint tint) {
  switch (tint) {
    // An invalid colour tells the table to leave the cell untinted.
    case ColumnTint::kNone: return {};
    case ColumnTint::kClamp: return kClampColour;
    case ColumnTint::kCollision: return kCollisionColour;
    case ColumnTint::kFold: return kFoldColour;
    case ColumnTint::kRepair: return kRepairColour;
  }
  return {};
}

QString ClampedText(int low, int high) { return QStringLiteral("%1〜%2の外に出て端に制限されています").arg(low).arg(high); }

}  // namespace varnel::check
