// FluidSynth prints its warnings and errors on the terminal unless told
// otherwise. The sequencer keeps its error lines instead, so that a device
// error can say what FluidSynth found, and drops the rest.
#pragma once

#include <string>

namespace varnel::fluid_log {

// Routes FluidSynth's log here for the whole process; later calls do nothing.
void Install();

// The error lines FluidSynth logged since the last call, oldest first, one
// per line; empty when there were none.
std::string TakeErrors();

}  // namespace varnel::fluid_log
