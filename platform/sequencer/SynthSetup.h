// The steps of making a FluidSynth synthesizer that the sequencer and the
// live monitor share: its settings, the synth, its soundfont and its audio
// output. Each throws DeviceError with the text of SequencerMessages.h and
// FluidSynth's own words.
#pragma once

#include <fluidsynth.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sequencer/FluidHandles.h"
#include "platform/sequencer/FluidLibrary.h"

namespace varnel::fluid {

// "text: subject", then FluidSynth's own account of the failure, if it gave one.
std::string Described(std::string_view text, std::string_view subject = {});

// Settings at the sequencer's sample rate.
SettingsPtr NewSettings(const Library& fluid);
SynthPtr NewSynth(const Library& fluid, fluid_settings_t* settings);
void LoadSoundFont(const Library& fluid, fluid_synth_t* synth, const std::string& path);
// The first of `drivers` that opens.
AudioDriverPtr StartAudio(const Library& fluid, fluid_settings_t* settings, fluid_synth_t* synth,
                          const std::vector<std::string>& drivers);

}  // namespace varnel::fluid
