// What live play sends, heard on the built-in synthesizer as well: FluidSynth
// with the player's soundfont and audio output, played one MIDI message at a
// time by the thread that owns it (the window's), never by the real-time
// thread of live play.
#pragma once

#include <memory>
#include <span>

#include "platform/sequencer/Sequencer.h"

namespace varnel {

class MonitorSynth {
 public:
  // Opens FluidSynth's library, the soundfont and the audio output as the
  // sequencer would with `options`. Throws DeviceError as Sequencer::Open
  // does when one of them cannot be had.
  explicit MonitorSynth(const SequencerOptions& options);
  ~MonitorSynth();
  MonitorSynth(const MonitorSynth&) = delete;
  MonitorSynth& operator=(const MonitorSynth&) = delete;

  // Plays one channel message (note-off and note-on, polyphonic and channel
  // pressure, controller, program change, pitch bend); anything else is
  // left out.
  void Play(std::span<const uint8_t> message);

  // As Sequencer::Render: only for a monitor without audio drivers.
  void Render(std::span<float> left, std::span<float> right);

 private:
  struct Device;
  std::unique_ptr<Device> device_;
};

}  // namespace varnel
