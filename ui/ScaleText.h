// How the windows show a scale and a channel's own shift table: the scale by
// its tonic and the label of its mode (as the scale dialog lists them), the
// table as the 12 shifts with their pitch classes.
#pragma once

#include <QString>

#include "engine/ChannelSettings.h"
#include "engine/Scale.h"

namespace varnel::scales {

// "C メジャー", "D 都節", or "C: C,D,E,G,A" for a set of the user's own.
QString ScaleLabel(const Scale& scale);

// "C:-1 C#:-1 D:-1 … B:0".
QString ShiftsText(const PitchShifts& shifts);

}  // namespace varnel::scales
