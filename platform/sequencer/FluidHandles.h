// Owning types for FluidSynth's objects. Kept out of Sequencer.h so that no
// raw handle reaches the users of the sequencer.
#pragma once

#include <fluidsynth.h>

#include <memory>

namespace varnel::fluid {

template <auto Delete>
struct Deleter {
  template <typename T>
  void operator()(T* handle) const {
    Delete(handle);
  }
};

using SettingsPtr = std::unique_ptr<fluid_settings_t, Deleter<delete_fluid_settings>>;
using SynthPtr = std::unique_ptr<fluid_synth_t, Deleter<delete_fluid_synth>>;
using PlayerPtr = std::unique_ptr<fluid_player_t, Deleter<delete_fluid_player>>;
using AudioDriverPtr = std::unique_ptr<fluid_audio_driver_t, Deleter<delete_fluid_audio_driver>>;

}  // namespace varnel::fluid
