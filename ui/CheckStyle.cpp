#include "ui/CheckStyle.h"

#include "engine/ChannelSettings.h"

namespace varnel::check {

QString KeyName(int key) {
  return QStringLiteral("%1%2 (%3)")
      .arg(QString::fromLatin1(kPitchClassNames[key % kPitchClassCount]))
      .arg(key / 12 - 2)
      .arg(key);
}

QString ClampedText(int low, int high) { return QStringLiteral("%1〜%2の外に出て端に制限されています").arg(low).arg(high); }

}  // namespace varnel::check
