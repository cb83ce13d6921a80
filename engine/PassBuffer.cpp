/*
 * Carries input to output through a ring of blocks that the walk edits in place. The constructor
 * fills the first block itself and queues the rest in ring order; each Refill waits for the next
 * block's job, then queues the block it leaves to be written and refilled. Finish writes the
 * remainder.
 */
#include "engine/PassBuffer.h"

#include <algorithm>

#include "engine/Messages.h"

namespace varnel::pass {

PassBuffer::PassBuffer(ByteSource& input, ByteSink& output) : input_(input), output_(output) {
  Block& first = blocks_[0];
  Fill(first);
  pos_ = kCarryRoom;
  end_ = kCarryRoom + first.filled;
  copiedFrom_ = pos_;
  offsetOfBuffer_ = -kCarryRoom;  // so that Offset() starts at 0 (unsigned arithmetic wraps)
  if (inputEnded_) return;
  for (size_t i = 1; i < kBlocks; ++i) {
    Block& block = blocks_[i];
    block.job = io_.Run([this, &block] {
      Fill(block);
      return true;
    });
  }
}

bool PassBuffer::Finish() {
  // Waiting comes first: until the jobs are done, writeFailed_ and the output belong to the I/O
  // thread.
  const bool written = io_.WaitForAll() && WriteCopied(Current(), copiedFrom_, pos_);
  input_.Close();
  return output_.Close() && written;
}

void PassBuffer::Fill(Block& block) {
  block.filled = 0;
  while (!inputEnded_ && block.filled < kBlockSize) {
    const size_t got = input_.Read(&block.bytes[kCarryRoom + block.filled], kBlockSize - block.filled);
    inputEnded_ = got == 0;
    block.filled += got;
  }
}

bool PassBuffer::WriteCopied(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  // After one failure nothing more is written, so the output never has a gap.
  if (!writeFailed_ && to > from) writeFailed_ = !output_.Write(&bytes[from], to - from);
  return !writeFailed_;
}

bool PassBuffer::Refill(size_t count) {
  Block& next = blocks_[(current_ + 1) % kBlocks];
  // Its input, and whether the writes queued before it went through.
  if (!io_.WaitFor(next.job)) throw Stop{text::kWriteFailed};
  // Nothing has moved yet, so Finish still writes this block's copied bytes.
  if (next.filled == 0) return false;
  const size_t carried = end_ - pos_;  // fewer than `count`, so it fits the carry room
  std::copy(Current().data() + pos_, Current().data() + end_, next.bytes.data() + kCarryRoom - carried);
  Block& done = blocks_[current_];
  // Queued only after the carried bytes are copied out, since Fill overwrites them; pos_ is
  // captured by value because it changes below.
  done.job = io_.Run([this, &done, copiedFrom = copiedFrom_, copiedTo = pos_] {
    const bool written = WriteCopied(done.bytes, copiedFrom, copiedTo);
    Fill(done);
    return written;
  });
  // Keeps Offset() unchanged: with pos_ 131080 and 8 bytes carried, this adds 131072 and pos_
  // becomes 8.
  offsetOfBuffer_ += pos_ - (kCarryRoom - carried);
  pos_ = kCarryRoom - carried;
  end_ = kCarryRoom + next.filled;
  copiedFrom_ = pos_;
  current_ = (current_ + 1) % kBlocks;
  return end_ - pos_ >= count || Refill(count);
}

}  // namespace varnel::pass
