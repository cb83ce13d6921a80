/*
 * Builds a FluidSynth synthesizer in the constructor, then turns raw MIDI channel messages into
 * calls on it. Each part needs the ones before it: function table, settings, synth, soundfont,
 * audio output. They gather in a local Device that becomes the member only after the last step, so
 * a failure on the way releases what was made and no half-built monitor exists. Sound is then
 * drawn either by the audio driver or, when no drivers were asked for, by Render.
 */
#include "platform/sequencer/MonitorSynth.h"

#include <stdexcept>

#include "engine/MidiGrammar.h"
#include "platform/sequencer/FluidHandles.h"
#include "platform/sequencer/FluidLibrary.h"
#include "platform/sequencer/FluidLog.h"
#include "platform/sequencer/SynthSetup.h"

namespace varnel {

struct MonitorSynth::Device {
  explicit Device(const fluid::Library& library) : fluid(library) {}

  // A reference is enough, since Load keeps the table for the rest of the process.
  const fluid::Library& fluid;
  // In the order they are made, so that the audio output goes first.
  fluid::SettingsPtr settings;
  fluid::SynthPtr synth;
  fluid::AudioDriverPtr audio;
};

MonitorSynth::MonitorSynth(const SequencerOptions& options) {
  const fluid::Library& fluid = fluid::Load(options.synth_library);
  fluid_log::TakeErrors();  // whatever FluidSynth logged before is not about this
  auto device = std::make_unique<Device>(fluid);
  device->settings = fluid::NewSettings(fluid);
  device->synth = fluid::NewSynth(fluid, device->settings.get());
  fluid::LoadSoundFont(fluid, device->synth.get(), options.soundfont);
  if (!options.audio_drivers.empty()) {
    device->audio = fluid::StartAudio(fluid, device->settings.get(), device->synth.get(), options.audio_drivers);
  }
  device_ = std::move(device);
}

// Defined here because unique_ptr can delete Device only where its definition is known.
MonitorSynth::~MonitorSynth() = default;

void MonitorSynth::Play(std::span<const uint8_t> message) {
  if (message.size() < 2 || !smf::IsChannelMessage(message[0])) return;
  const fluid::Library& fluid = device_->fluid;
  fluid_synth_t* synth = device_->synth.get();
  const int channel = smf::ChannelOf(message[0]);
  const int first = message[1];
  // Program change and channel pressure have one data byte. A note-on cut to two bytes gets
  // velocity 0 and so ends the note.
  const int second = message.size() > 2 ? message[2] : 0;
  switch (message[0] & 0xF0) {
    case 0x80: fluid.fluid_synth_noteoff(synth, channel, first); break;
    case 0x90:
      // A note-on with velocity 0 ends a note; FluidSynth's noteon takes it so.
      fluid.fluid_synth_noteon(synth, channel, first, second);
      break;
    case 0xA0: fluid.fluid_synth_key_pressure(synth, channel, first, second); break;
    case 0xB0: fluid.fluid_synth_cc(synth, channel, first, second); break;
    case 0xC0: fluid.fluid_synth_program_change(synth, channel, first); break;
    case 0xD0: fluid.fluid_synth_channel_pressure(synth, channel, first); break;
    // The low seven bits come first: data bytes 0 and 64 give 0 | (64 << 7) = 8192, the centre of
    // the bend range.
    default: fluid.fluid_synth_pitch_bend(synth, channel, first | (second << 7)); break;
  }
}

void MonitorSynth::Render(std::span<float> left, std::span<float> right) {
  // Rendering moves the synth forward, so frames taken here would be missing from what the driver
  // plays.
  if (device_->audio) throw std::logic_error("MonitorSynth::Render: an audio driver renders this monitor");
  if (left.size() != right.size()) throw std::logic_error("MonitorSynth::Render: channels of different lengths");
  device_->fluid.fluid_synth_write_float(device_->synth.get(), static_cast<int>(left.size()), left.data(), 0, 1,
                                         right.data(), 0, 1);
}

}  // namespace varnel
