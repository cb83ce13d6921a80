// FluidSynth prints its warnings and errors on the terminal unless told
// otherwise. The sequencer keeps its error lines instead, so that a device
// error can say what FluidSynth found, and drops the rest.
#pragma once

#include <fluidsynth.h>

#include <string>

namespace varnel::fluid_log {

// Routes the log of the FluidSynth library whose fluid_set_log_function is
// `setLogFunction` here, for the whole process.
void Install(decltype(&fluid_set_log_function) setLogFunction);

// The error lines FluidSynth logged since the last call, oldest first, one
// per line; empty when there were none.
std::string TakeErrors();

}  // namespace varnel::fluid_log
