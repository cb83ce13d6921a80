/*
 * Makes the parts of a FluidSynth synthesizer, each step working on what earlier ones returned:
 * the settings first, then the synth, then its soundfont and audio driver. The handles returned
 * own their objects and carry the delete function from the same table that made them. A step that
 * fails throws DeviceError with a message built by Described.
 */
#include "platform/sequencer/SynthSetup.h"

#include <filesystem>

#include "platform/sequencer/FluidLog.h"
#include "platform/sequencer/Sequencer.h"
#include "platform/sequencer/SequencerMessages.h"

namespace varnel::fluid {

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string joined;
  // Two names give "pulseaudio, alsa".
  for (const std::string& name : names) joined.append(joined.empty() ? "" : ", ").append(name);
  return joined;
}

}  // namespace

std::string Described(std::string_view text, std::string_view subject) {
  std::string message(text);
  if (!subject.empty()) message.append(": ").append(subject);
  // Taking the lines also empties the log, so a later error does not repeat them.
  const std::string detail = fluid_log::TakeErrors();
  if (!detail.empty()) message.append("\n(FluidSynth: ").append(detail).append(")");
  return message;
}

SettingsPtr NewSettings(const Library& fluid) {
  SettingsPtr settings(fluid.new_fluid_settings(), {fluid.delete_fluid_settings});
  if (!settings) throw DeviceError(DeviceFault::kSynthUnavailable, Described(text::kSynthUnavailable));
  // Set before a synth exists, because FluidSynth reads the rate when it creates one.
  fluid.fluid_settings_setnum(settings.get(), "synth.sample-rate", Sequencer::kSampleRate);
  return settings;
}

SynthPtr NewSynth(const Library& fluid, fluid_settings_t* settings) {
  SynthPtr synth(fluid.new_fluid_synth(settings), {fluid.delete_fluid_synth});
  if (!synth) throw DeviceError(DeviceFault::kSynthUnavailable, Described(text::kSynthUnavailable));
  return synth;
}

void LoadSoundFont(const Library& fluid, fluid_synth_t* synth, const std::string& path) {
  // With an error code exists does not throw for a path it cannot examine; it answers false, and
  // the path counts as missing.
  std::error_code unknown;
  if (!std::filesystem::exists(path, unknown)) throw DeviceError(DeviceFault::kSoundFontMissing, Described(text::kSoundFontMissing, path));
  // Asked first: for a file that is not a SoundFont FluidSynth would try its
  // other loaders, and the DLS one prints its complaints on the terminal.
  if (!fluid.fluid_is_soundfont(path.c_str()) || fluid.fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED) {
    throw DeviceError(DeviceFault::kSoundFontUnreadable, Described(text::kSoundFontUnreadable, path));
  }
}

AudioDriverPtr StartAudio(const Library& fluid, fluid_settings_t* settings, fluid_synth_t* synth,
                          const std::vector<std::string>& drivers) {
  for (const std::string& name : drivers) {
    // A driver that is refused or does not start is passed over. Its error lines stay in the log,
    // so the final error can report them together.
    if (fluid.fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) continue;
    AudioDriverPtr audio(fluid.new_fluid_audio_driver(settings, synth), {fluid.delete_fluid_audio_driver});
    if (audio) return audio;
  }
  // An empty list ends here at once, which is why both callers start audio only for a list with
  // names in it.
  throw DeviceError(DeviceFault::kNoAudioOutput, Described(text::kNoAudioOutput, Joined(drivers)));
}

}  // namespace varnel::fluid
