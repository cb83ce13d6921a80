// The MIDI sequencer device under the player control: one Standard MIDI File
// played by FluidSynth with the system's General MIDI soundfont, heard
// through the desktop's sound server.
//
// Positions and lengths are MIDI ticks of the opened file. All calls come
// from one thread (the user interface's); the audio runs on FluidSynth's own.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnel {

// What made a device operation fail.
enum class DeviceFault {
  kMidiFileUnreadable,
  kMidiFileUnplayable,
  kSoundFontMissing,
  kSoundFontUnreadable,
  kSynthUnavailable,
  kSynthLibraryUnusable,
  kNoAudioOutput,
  kNotOpen,
  kCommandUnsupported,
};

// True for the faults of the MIDI file itself: another file may play where
// this one does not, whereas a missing soundfont or sound output stops
// every file alike.
constexpr bool IsFaultOfTheFile(DeviceFault fault) {
  return fault == DeviceFault::kMidiFileUnreadable || fault == DeviceFault::kMidiFileUnplayable;
}

// A device operation that failed; what() is a Japanese sentence for the
// user, naming the file concerned and, where FluidSynth said why, its words.
class DeviceError : public std::runtime_error {
 public:
  DeviceError(DeviceFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
  DeviceFault Fault() const { return fault_; }

 private:
  DeviceFault fault_;
};

inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

// The file name of FluidSynth's library that the program was built with
// (its SONAME, such as "libfluidsynth.so.3"), as the dynamic loader finds it.
extern const char* const kFluidSynthLibrary;

struct SequencerOptions {
  std::string soundfont = kDefaultSoundFont;
  // FluidSynth audio drivers tried in this order when a file is opened: the
  // desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
  // else ALSA. None: no sound card is touched and the caller advances the
  // synth itself with Render (tests, faster than real time).
  std::vector<std::string> audio_drivers = {"pulseaudio", "alsa"};
  // FluidSynth's library, a file name or a path. It is opened when a
  // sequencer first opens a file, not when the program starts, and stays
  // open from then on; a library that is missing or lacks a function FluidSynth
  // has makes Open fail (kSynthLibraryUnusable).
  std::string synth_library = kFluidSynthLibrary;
};

enum class SequencerState { Closed, Stopped, Playing, Paused };

class Sequencer {
 public:
  static constexpr int kSampleRate = 44100;

  explicit Sequencer(SequencerOptions options = {});
  ~Sequencer();
  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;

  // Closes what was open, then opens `path` stopped at its start. Throws
  // DeviceError (and stays closed) for FluidSynth's library missing, a file
  // that cannot be read or that FluidSynth cannot play, a missing
  // soundfont, or no audio output.
  void Open(const std::string& path);
  // Stops the sound and releases the synth, the player and the audio output.
  void Close();

  // The commands throw DeviceError while closed.
  // Plays from the position; at the end there is nothing left to play and
  // the device stays stopped there.
  void Play();
  // Pause and Stop both hold the position; they differ only in the state.
  void Pause();
  void Stop();
  void Rewind();
  // Moves the position, clamped to the file; playing goes on from there.
  void Seek(int tick);

  // The queries answer 0 or Closed while closed.
  int Length() const;
  // Never beyond Length: once it reaches Length the file has played to its
  // end and the state is Stopped.
  int Position() const;
  SequencerState State() const;

  // Advances the synth by left.size() frames of stereo audio at kSampleRate.
  // Only for a sequencer without audio drivers; throws std::logic_error
  // otherwise.
  void Render(std::span<float> left, std::span<float> right);

 private:
  struct Device;

  Device& OpenDevice() const;
  bool PlayedToEnd() const;

  SequencerOptions options_;
  std::unique_ptr<Device> device_;
};

}  // namespace varnel
