// How the fuzz target reads one input: a fixed block that chooses the
// settings and the behaviour of the two streams, then the file itself. A
// block of zero bytes means the settings dialog's defaults, well-behaved
// streams and no lead, so a seed is 84 zero bytes followed by a MIDI file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/ChannelSettings.h"

namespace varnel::fuzz {

inline constexpr size_t kCaseBlockSize = 84;

struct FuzzCase {
  // The texts and check states a user could have typed, absurd ones included.
  SettingsFields fields;
  // The most bytes the input hands out per read; 0 for as many as asked.
  size_t readChunk = 0;
  // The most bytes the output takes before a write fails (a full disk).
  std::optional<size_t> writeLimit;
  // The output reports a failure when it is closed (a late write error).
  bool closeFails = false;
  // The file after the block, behind a lead of zero bytes (copied like any
  // bytes before "MThd") up to 64 KB long, which moves the file's events
  // across the pass's buffer boundaries.
  std::vector<uint8_t> file;
  // The file is also read cut short, to these lengths: one within its last
  // 16 bytes, where a well-formed file's last event is cut inside, and one
  // anywhere. Chosen by the bytes that choose the read chunk and the write
  // limit, so that every saved input is cut somewhere too.
  std::array<size_t, 2> cuts{};
};

// A shorter input is read as if padded with zero bytes; its file is empty.
FuzzCase DecodeFuzzCase(std::span<const uint8_t> data);

}  // namespace varnel::fuzz
