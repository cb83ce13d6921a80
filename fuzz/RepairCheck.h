// The repairs of collisions held against the plain pass, on any input:
//   - with the repairs at their defaults, the conversion that plans repairs,
//     and the pass that makes edits given none, are the plain pass: the
//     same bytes, log lines and stop;
//   - with every channel's collisions shortened, or merged, the conversion
//     stops where the plain pass stops, with the plain log followed by one
//     line per channel; and where it converts, both outputs, read by a
//     reading of this file's own, have the same tracks, and in each track
//     the same events other than notes (bytes, absolute tick, order; empty
//     text events, which carry long delta times, aside); the repaired
//     note-ons are the plain ones (shorten) or some of them in order
//     (merge); no key of a channel not muted is left sounding at the end
//     more often than in the plain output; and with shorten, no note-on
//     strikes a key that is sounding more often than the input strikes a
//     sounding key of its own (what is left of overlaps is the input's).
#pragma once

#include <cstdint>
#include <span>

#include "engine/ChannelSettings.h"

namespace varnel::fuzz {

void CheckRepairs(const SettingsFields& fields, std::span<const uint8_t> file);

}  // namespace varnel::fuzz
