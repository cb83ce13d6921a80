// Owning types for FluidSynth's objects. Kept out of Sequencer.h so that no
// raw handle reaches the users of the sequencer. Each deletes its object
// with the delete function of the library that made it (FluidLibrary.h).
#pragma once

#include <fluidsynth.h>

#include <memory>

namespace varnel::fluid {

template <typename Object>
struct Deleter {
  void (*destroy)(Object*) = nullptr;
  void operator()(Object* object) const { destroy(object); }
};

template <typename Object>
using Owned = std::unique_ptr<Object, Deleter<Object>>;

using SettingsPtr = Owned<fluid_settings_t>;
using SynthPtr = Owned<fluid_synth_t>;
using PlayerPtr = Owned<fluid_player_t>;
using AudioDriverPtr = Owned<fluid_audio_driver_t>;

}  // namespace varnel::fluid
