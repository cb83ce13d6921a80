// FluidSynth's library, opened by the sequencer when it first opens a file
// (or by the live monitor when it first plays) rather than by the dynamic
// loader when the program starts: FluidSynth brings some forty libraries of
// its own (SDL2, JACK, PulseAudio, libsndfile and its codecs), whose loading
// would otherwise delay every start of the program, also those in which
// nothing is played.
//
// The sequencer and the monitor call FluidSynth only through the table of
// functions that Load returns; <fluidsynth.h> gives their types.
#pragma once

#include <fluidsynth.h>

#include <string>

namespace varnel::fluid {

// Every FluidSynth function the sequencer and the live monitor call.
#define VARNEL_FLUID_FUNCTIONS(X)        \
  X(fluid_set_log_function)              \
  X(new_fluid_settings)                  \
  X(delete_fluid_settings)               \
  X(fluid_settings_setnum)               \
  X(fluid_settings_setstr)               \
  X(new_fluid_synth)                     \
  X(delete_fluid_synth)                  \
  X(fluid_is_soundfont)                  \
  X(fluid_synth_sfload)                  \
  X(fluid_synth_write_float)             \
  X(new_fluid_player)                    \
  X(delete_fluid_player)                 \
  X(fluid_player_add_mem)                \
  X(fluid_player_set_playback_callback)  \
  X(fluid_player_set_tick_callback)      \
  X(fluid_player_play)                   \
  X(fluid_player_stop)                   \
  X(fluid_player_seek)                   \
  X(fluid_player_get_status)             \
  X(fluid_player_get_total_ticks)        \
  X(new_fluid_audio_driver)              \
  X(delete_fluid_audio_driver)           \
  X(fluid_synth_noteon)                  \
  X(fluid_synth_noteoff)                 \
  X(fluid_synth_key_pressure)            \
  X(fluid_synth_cc)                      \
  X(fluid_synth_program_change)          \
  X(fluid_synth_channel_pressure)        \
  X(fluid_synth_pitch_bend)

// The functions, each named and typed as FluidSynth declares it.
struct Library {
#define VARNEL_FLUID_POINTER(name) decltype(&::name) name = nullptr;
  VARNEL_FLUID_FUNCTIONS(VARNEL_FLUID_POINTER)
#undef VARNEL_FLUID_POINTER
};

// Opens the library `file` (a file name the dynamic loader looks up, or a
// path) and finds every function above in it, then routes its log
// (FluidLog.h). A library that opened stays open for the rest of the
// process and later calls return the same table; one that failed is tried
// again by the next call. Throws DeviceError (kSynthLibraryUnusable) naming
// the library and what the dynamic loader said when it cannot be opened or
// lacks a function.
const Library& Load(const std::string& file);

}  // namespace varnel::fluid
