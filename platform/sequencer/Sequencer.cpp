#include "platform/sequencer/Sequencer.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/ByteStreams.h"
#include "platform/sequencer/FluidHandles.h"
#include "platform/sequencer/FluidLibrary.h"
#include "platform/sequencer/FluidLog.h"
#include "platform/sequencer/SequencerMessages.h"
#include "platform/sequencer/SynthSetup.h"

namespace varnel {

struct Sequencer::Device {
  explicit Device(const fluid::Library& library) : fluid(library) {}

  // Pause and Stop alike: FluidSynth's stop keeps the position.
  void Halt(SequencerState into) {
    if (mode == SequencerState::Playing) fluid.fluid_player_stop(player.get());
    mode = into;
  }

  const fluid::Library& fluid;
  int length = 0;
  SequencerState mode = SequencerState::Stopped;
  // The player's tick, stored by FluidSynth's audio thread as it plays and by
  // every seek. FluidSynth's own tick moves only when the audio thread has
  // taken a seek, and a timer that asks in between must see the new place.
  std::atomic<int> tick{0};
  // Declared in the order they are made, so they go in the safe order:
  // audio output first, so that nothing renders while the player and the
  // synth are deleted; the settings last.
  fluid::SettingsPtr settings;
  fluid::SynthPtr synth;
  fluid::PlayerPtr player;
  fluid::AudioDriverPtr audio;
};

namespace {

using fluid::Described;
using fluid::LoadSoundFont;
using fluid::NewSettings;
using fluid::NewSynth;
using fluid::StartAudio;

// FluidSynth's unit of rendering, in frames.
constexpr int kAudioBlock = 64;

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::optional<FileSource> source = FileSource::Open(path);
  if (!source) throw DeviceError(DeviceFault::kMidiFileUnreadable, Described(text::kMidiFileUnreadable, path));
  std::vector<uint8_t> bytes;
  uint8_t buffer[16 * 1024];
  while (const size_t count = source->Read(buffer, sizeof buffer)) bytes.insert(bytes.end(), buffer, buffer + count);
  return bytes;
}

fluid::PlayerPtr NewPlayer(const fluid::Library& fluid, fluid_synth_t* synth, const std::vector<uint8_t>& file) {
  fluid::PlayerPtr player(fluid.new_fluid_player(synth), {fluid.delete_fluid_player});
  // add_mem copies the file; it fails only when memory runs out.
  if (!player || fluid.fluid_player_add_mem(player.get(), file.data(), file.size()) != FLUID_OK) {
    throw DeviceError(DeviceFault::kSynthUnavailable, Described(text::kSynthUnavailable));
  }
  return player;
}

int IgnoreEvent(void* /*data*/, fluid_midi_event_t* /*event*/) { return FLUID_OK; }

// FluidSynth reads a file only when its player starts, and knows the file's
// length only then. So a player whose events go nowhere starts here and runs
// for one audio block, before the real player and any audio output exist: it
// answers the length in the ticks the real player will count, and a file
// FluidSynth cannot read leaves it done at once.
int LengthOfPlayableFile(const fluid::Library& fluid, fluid_synth_t* synth, const std::vector<uint8_t>& file,
                         const std::string& path) {
  fluid::PlayerPtr probe = NewPlayer(fluid, synth, file);
  fluid.fluid_player_set_playback_callback(probe.get(), IgnoreEvent, nullptr);
  fluid.fluid_player_play(probe.get());
  float left[kAudioBlock];
  float right[kAudioBlock];
  fluid.fluid_synth_write_float(synth, kAudioBlock, left, 0, 1, right, 0, 1);
  if (fluid.fluid_player_get_status(probe.get()) != FLUID_PLAYER_PLAYING) {
    throw DeviceError(DeviceFault::kMidiFileUnplayable, Described(text::kMidiFileUnplayable, path));
  }
  return fluid.fluid_player_get_total_ticks(probe.get());
}

int StoreTick(void* tick, int value) {
  static_cast<std::atomic<int>*>(tick)->store(value);
  return FLUID_OK;
}

}  // namespace

Sequencer::Sequencer(SequencerOptions options) : options_(std::move(options)) {}

Sequencer::~Sequencer() = default;

void Sequencer::Open(const std::string& path) {
  Close();
  // The library is opened here, by the first file, not when the program starts.
  const fluid::Library& fluid = fluid::Load(options_.synth_library);
  fluid_log::TakeErrors();  // Whatever FluidSynth logged before is not about this file.
  const std::vector<uint8_t> file = ReadWholeFile(path);
  auto device = std::make_unique<Device>(fluid);
  device->settings = NewSettings(fluid);
  device->synth = NewSynth(fluid, device->settings.get());
  LoadSoundFont(fluid, device->synth.get(), options_.soundfont);
  device->length = LengthOfPlayableFile(fluid, device->synth.get(), file, path);
  device->player = NewPlayer(fluid, device->synth.get(), file);
  fluid.fluid_player_set_tick_callback(device->player.get(), StoreTick, &device->tick);
  if (!options_.audio_drivers.empty()) {
    device->audio = StartAudio(fluid, device->settings.get(), device->synth.get(), options_.audio_drivers);
  }
  device_ = std::move(device);
}

void Sequencer::Close() { device_.reset(); }

void Sequencer::Play() {
  Device& device = OpenDevice();
  if (device.mode == SequencerState::Playing) return;
  // FluidSynth, asked to play at the end, would start the file over.
  if (Position() >= device.length) {
    device.mode = SequencerState::Stopped;
    return;
  }
  device.fluid.fluid_player_play(device.player.get());
  device.mode = SequencerState::Playing;
}

void Sequencer::Pause() {
  Device& device = OpenDevice();
  if (State() == SequencerState::Playing) device.Halt(SequencerState::Paused);
}

void Sequencer::Stop() {
  Device& device = OpenDevice();
  device.Halt(SequencerState::Stopped);
}

void Sequencer::Rewind() { Seek(0); }

void Sequencer::Seek(int tick) {
  Device& device = OpenDevice();
  // A FluidSynth player still ringing out after the end would take the seek
  // and play on from there, although the device has stopped.
  if (PlayedToEnd()) device.Halt(SequencerState::Stopped);
  const int target = std::clamp(tick, 0, device.length);
  fluid_player_t* player = device.player.get();
  const fluid::Library& fluid = device.fluid;
  if (fluid.fluid_player_seek(player, target) != FLUID_OK) {
    // While playing, FluidSynth takes a seek at the next audio block and
    // refuses another one until then, as a dragged scroll bar sends them.
    // Halted, it takes any seek.
    fluid.fluid_player_stop(player);
    fluid.fluid_player_seek(player, target);
    fluid.fluid_player_play(player);
  }
  device.tick.store(target);
}

int Sequencer::Length() const { return device_ ? device_->length : 0; }

int Sequencer::Position() const {
  if (!device_) return 0;
  // Past the last event FluidSynth's tick goes on rising while the notes ring out.
  return std::clamp(device_->tick.load(), 0, device_->length);
}

SequencerState Sequencer::State() const {
  if (!device_) return SequencerState::Closed;
  return PlayedToEnd() ? SequencerState::Stopped : device_->mode;
}

void Sequencer::Render(std::span<float> left, std::span<float> right) {
  Device& device = OpenDevice();
  if (device.audio) throw std::logic_error("Sequencer::Render: an audio driver renders this sequencer");
  if (left.size() != right.size()) throw std::logic_error("Sequencer::Render: channels of different lengths");
  device.fluid.fluid_synth_write_float(device.synth.get(), static_cast<int>(left.size()), left.data(), 0, 1,
                                      right.data(), 0, 1);
}

Sequencer::Device& Sequencer::OpenDevice() const {
  if (!device_) throw DeviceError(DeviceFault::kNotOpen, text::kDeviceNotOpen);
  return *device_;
}

// The end is found by the position: FluidSynth's status stays "playing" for
// a while after the last event, while the notes ring out.
bool Sequencer::PlayedToEnd() const {
  return device_->mode == SequencerState::Playing && device_->tick.load() >= device_->length;
}

}  // namespace varnel
