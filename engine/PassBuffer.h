// The buffer every byte of a conversion's pass goes through on its way from
// the input to the output, and the one way the pass stops.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ByteStreams.h"
#include "engine/IoThread.h"

namespace varnel::pass {

// Thrown inside the pass to end it with one of its messages.
struct Stop {
  const char* message;
};

// The input is read in blocks of this many bytes, the size cat copies with.
inline constexpr size_t kBlockSize = size_t{1} << 17;

// Every byte passes through one of a ring of blocks on its way from the
// input to the output. Bytes before `pos_` in the current block count as
// copied; they are written out when the walk moves on to the next block and
// when the pass ends, so what reaches the output after a stop is exactly
// what was copied before it.
//
// The blocks take turns: while the walk reads and rewrites one, a thread of
// its own writes the ones behind it and fills them again with the input
// ahead, so that the copies into and out of the system's file cache overlap
// the walk instead of adding to it. With a few blocks in the ring, a slow
// moment of the disk does not hold the walk up. An input that fits in one
// block is read without that thread.
class PassBuffer {
 public:
  PassBuffer(ByteSource& input, ByteSink& output);

  // Takes the next byte and counts it as copied.
  uint8_t Take(const char* atEnd) {
    if (pos_ == end_ && !Refill(1)) throw Stop{atEnd};
    return Current()[pos_++];
  }

  // Makes the next `count` bytes (at most kCarryRoom) readable in place
  // without taking them.
  bool Ensure(size_t count) { return end_ - pos_ >= count || Refill(count); }
  uint8_t* Next() { return Current().data() + pos_; }
  void Advance(size_t count) { pos_ += count; }

  // The bytes taken in but not yet copied, to be read and rewritten in place.
  std::span<uint8_t> Buffered() { return {Current().data() + pos_, end_ - pos_}; }

  // Copies `count` bytes through unchanged.
  void Copy(uint32_t count, const char* atEnd) {
    while (count > 0) {
      if (pos_ == end_ && !Refill(1)) throw Stop{atEnd};
      const size_t span = std::min<size_t>(count, end_ - pos_);
      pos_ += span;
      count -= static_cast<uint32_t>(span);
    }
  }

  // Bytes copied since the start of the input.
  uint64_t Offset() const { return offsetOfBuffer_ + pos_; }

  // Writes what was copied and closes both ends; false when the output did
  // not take every byte.
  bool Finish();

 private:
  // Room in front of a block's input for the bytes of the block before it
  // that were taken in but not copied when the walk moved over.
  static constexpr size_t kCarryRoom = 16;
  static constexpr size_t kBlocks = 4;

  struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kCarryRoom + kBlockSize);
    size_t filled = 0;  // input bytes after the carry room
    uint64_t job = 0;   // the I/O thread's last job on this block
  };

  std::vector<uint8_t>& Current() { return blocks_[current_].bytes; }

  // Reads until the block is full or the input has ended.
  void Fill(Block& block);

  // Writes bytes [from, to) unless a write has failed before; false when
  // this or an earlier write failed.
  bool WriteCopied(const std::vector<uint8_t>& bytes, size_t from, size_t to);

  // Moves the walk over to the next block, carrying the bytes taken in but
  // not copied, and hands the current one to the I/O thread to be written
  // and filled again; false when fewer than `count` bytes are left.
  bool Refill(size_t count);

  ByteSource& input_;
  ByteSink& output_;
  std::array<Block, kBlocks> blocks_;
  size_t current_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t copiedFrom_ = 0;  // where the current block's bytes not yet written start
  uint64_t offsetOfBuffer_ = 0;
  // Both belong to the I/O thread once it has started, and to the walk
  // again after waiting for all its jobs.
  bool inputEnded_ = false;
  bool writeFailed_ = false;
  IoThread io_;  // last, so that it stops before the blocks go away
};

}  // namespace varnel::pass
