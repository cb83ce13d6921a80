#include "SequencerTestSupport.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "TestSupport.h"

namespace varnel::test {

std::vector<uint8_t> SingleTrackFile(const std::vector<uint8_t>& events) { return Smf({Track(events)}); }

std::vector<uint8_t> ArpeggioFile() {
  return SingleTrackFile({
      0x00, 0xC0, 0x00,        // t=0    program change: acoustic grand piano
      0x00, 0x90, 0x3C, 0x64,  // t=0    note on C4
      0x60, 0x80, 0x3C, 0x00,  // t=96   note off C4
      0x00, 0x90, 0x40, 0x64,  // t=96   note on E4
      0x60, 0x80, 0x40, 0x00,  // t=192  note off E4
      0x00, 0x90, 0x43, 0x64,  // t=192  note on G4
      0x60, 0x80, 0x43, 0x00,  // t=288  note off G4
      0x60, 0xFF, 0x2F, 0x00,  // t=384  end of track
  });
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* was = getenv(name)) was_ = was;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() { was_ ? setenv(name_, was_->c_str(), 1) : unsetenv(name_); }

namespace {

// Renders `seconds` of audio by `render` (left, right) in chunks; the
// loudest sample.
template <typename Render>
float RenderAndMeasure(double seconds, Render render) {
  constexpr size_t kChunk = Sequencer::kSampleRate / 10;
  std::vector<float> left(kChunk);
  std::vector<float> right(kChunk);
  auto frames_left = static_cast<size_t>(std::lround(seconds * Sequencer::kSampleRate));
  float loudest = 0.0f;
  while (frames_left > 0) {
    const size_t frames = std::min(frames_left, kChunk);
    render(std::span(left).first(frames), std::span(right).first(frames));
    for (size_t i = 0; i < frames; ++i) loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
    frames_left -= frames;
  }
  return loudest;
}

}  // namespace

float RenderSeconds(Sequencer& sequencer, double seconds) {
  return RenderAndMeasure(seconds, [&](std::span<float> left, std::span<float> right) { sequencer.Render(left, right); });
}

float RenderSeconds(MonitorSynth& monitor, double seconds) {
  return RenderAndMeasure(seconds, [&](std::span<float> left, std::span<float> right) { monitor.Render(left, right); });
}

}  // namespace varnel::test
