// Large, valid Standard MIDI Files for measuring the conversion: format 1,
// 16 tracks (track k plays channel k), no running status, with the mix of
// events a long multitrack recording has. The same size and seed always give
// the same bytes.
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

// Hands the file to `write` piece by piece, in order; the pieces add up to
// exactly `size` bytes. Throws std::invalid_argument below the smallest size.
void GenerateSmf(size_t size, uint32_t seed, const std::function<void(std::span<const uint8_t>)>& write);

// The whole file in memory.
std::vector<uint8_t> GenerateSmf(size_t size, uint32_t seed = 1);

}  // namespace varnel::bench
