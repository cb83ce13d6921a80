// A second, deliberately plain reading of the byte pass: one byte at a time
// from a whole input held in memory, no buffer, no table. The fuzz target
// holds the engine's pass against it on every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"

namespace varnel::fuzz {

struct ReferenceResult {
  std::vector<uint8_t> output;
  // Without the final "終了"; that line stands for success, see `message`.
  std::vector<std::string> log;
  // The stop message, or nothing when the pass reached the end.
  std::optional<std::string> message;
  // Offsets of the note byte of every note-on and note-off event written;
  // its velocity byte follows it.
  std::vector<size_t> noteOffsets;
};

// What an ideal pass with a sink that takes every byte gives, reading
// running status or not.
ReferenceResult ReferencePass(const TChannelSettings& settings, std::span<const uint8_t> input,
                              bool readRunningStatus);

}  // namespace varnel::fuzz
