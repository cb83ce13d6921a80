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
  FillOtherInBackground();
}

bool PassBuffer::Finish() {
  io_.Wait();
  WriteCopied(Current(), copiedFrom_, pos_);
  input_.Close();
  return output_.Close() && !writeFailed_;
}

void PassBuffer::Fill(Block& block) {
  block.filled = 0;
  while (!inputEnded_ && block.filled < kBlockSize) {
    const size_t got = input_.Read(&block.bytes[kCarryRoom + block.filled], kBlockSize - block.filled);
    inputEnded_ = got == 0;
    block.filled += got;
  }
}

void PassBuffer::WriteCopied(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  if (!writeFailed_ && to > from) writeFailed_ = !output_.Write(&bytes[from], to - from);
}

void PassBuffer::FillOtherInBackground() {
  if (inputEnded_) return;
  io_.Run([this, &other = Other()] { Fill(other); });
}

bool PassBuffer::Refill(size_t count) {
  io_.Wait();  // the other block's input, and whether the last write failed
  if (writeFailed_) throw Stop{text::kWriteFailed};
  Block& next = Other();
  if (next.filled == 0) return false;
  const size_t carried = end_ - pos_;  // fewer than `count`, so it fits the carry room
  std::copy(Current().data() + pos_, Current().data() + end_, next.bytes.data() + kCarryRoom - carried);
  const size_t copiedFrom = copiedFrom_;
  const size_t copiedTo = pos_;
  offsetOfBuffer_ += pos_ - (kCarryRoom - carried);
  pos_ = kCarryRoom - carried;
  end_ = kCarryRoom + next.filled;
  copiedFrom_ = pos_;
  Block& done = blocks_[current_];
  current_ = 1 - current_;
  io_.Run([this, &done, copiedFrom, copiedTo] {
    WriteCopied(done.bytes, copiedFrom, copiedTo);
    Fill(done);
  });
  return end_ - pos_ >= count || Refill(count);
}

}  // namespace varnel::pass
