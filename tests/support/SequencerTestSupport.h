// What the sequencer's and the player's tests share: small MIDI files written
// out as annotated bytes, and audio rendered by the test itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sequencer/MonitorSynth.h"
#include "platform/sequencer/Sequencer.h"

namespace varnel::test {

// The fixtures keep FluidSynth's default tempo of 120 beats a minute at 96
// ticks per quarter note.
inline constexpr int kTicksPerSecond = 192;

// The fixtures' ticks in `seconds` of music, and how far a position may be
// off them: FluidSynth counts ticks from whole milliseconds of rendered audio.
constexpr int TicksIn(double seconds) { return static_cast<int>(seconds * kTicksPerSecond); }
inline constexpr int kTickSlack = 2;

// A Standard MIDI File of format 0 whose one track holds `events`.
std::vector<uint8_t> SingleTrackFile(const std::vector<uint8_t>& events);

// Piano C4, E4, G4 as quarter notes, then a quarter rest: 384 ticks, 2 s.
inline constexpr int kArpeggioLength = 384;
std::vector<uint8_t> ArpeggioFile();

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// Loud and quiet, for samples in -1..1: the fixtures' piano peaks near 0.03.
inline constexpr float kAudible = 1e-3f;
inline constexpr float kSilent = 1e-5f;

// Advances a sequencer (or a live monitor) without audio drivers by
// `seconds` of audio; returns the loudest sample rendered.
float RenderSeconds(Sequencer& sequencer, double seconds);
float RenderSeconds(MonitorSynth& monitor, double seconds);

}  // namespace varnel::test
