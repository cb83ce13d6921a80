// Large, valid Standard MIDI Files for measuring the conversion: format 1,
// 16 tracks (track k plays channel k). Two kinds of music: every kind of
// event in a mix that reaches every path of the pass, or the density and mix
// of real recordings. Either can be written with a status byte on every event
// or with running status. The same size, seed and music always give the same
// bytes, and the same music in both encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace varnel::bench {

inline constexpr int kGeneratedTrackCount = 16;

// The smallest file the generator can make: every track needs room for its
// opening events and the text event that pads it to its exact length.
inline constexpr size_t kSmallestGeneratedFile = 32 * 1024;

enum class Music : uint8_t {
  // Every kind of channel message in even measure, texts with one- and
  // two-byte lengths, system exclusive, deltas up to four bytes.
  kEveryKind,
  // What real files hold: about four bytes per event with a status byte on
  // each, nearly all of them note-on and note-off pairs with short deltas
  // (most zero), some controllers and pitch-bend ramps, rare meta events and
  // system exclusive.
  kRealDensity,
};

struct GeneratorOptions {
  Music music = Music::kEveryKind;
  // Leave out every status byte that repeats the channel status in force,
  // as most real files do; the status stays in force across meta and
  // system-exclusive events within a track, and each track starts without.
  bool runningStatus = false;
};

// Hands the file to `write` piece by piece, in order. The events fill
// exactly `size` bytes when every event has its status byte; with running
// status the same events take fewer bytes. Throws std::invalid_argument
// below the smallest size.
void GenerateSmf(size_t size, uint32_t seed, GeneratorOptions options,
                 const std::function<void(std::span<const uint8_t>)>& write);

// The whole file in memory.
std::vector<uint8_t> GenerateSmf(size_t size, uint32_t seed = 1, GeneratorOptions options = {});

}  // namespace varnel::bench
