// Input read at any position: what a reader needs that walks several tracks
// of one file side by side, each from its own place. A file is read with
// pread, so that no reader disturbs another's position; memory serves tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/ByteStreams.h"

namespace varnel {

class PositionalSource {
 public:
  virtual ~PositionalSource() = default;
  // Copies up to `count` bytes starting at `offset`; fewer only where the
  // input ends (none past its end, or when it cannot be read any further).
  virtual size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) = 0;
  // The same bytes where the source holds them in memory already, to be
  // read where they are for as long as the source lives; empty where it
  // does not hold all of them.
  virtual std::span<const uint8_t> BytesAt(uint64_t offset, size_t count) = 0;
  // The input's size where it is known, as a guide to what reading it may
  // hold (the input may change while it is read).
  virtual std::optional<uint64_t> SizeHint() const { return std::nullopt; }
};

// A file read with pread, its first kHeadBytes read at once when it is
// opened and kept: a small file, as most MIDI files are, is then read with
// one call however many tracks it has and however many times its tracks
// are read.
class PositionalFile : public PositionalSource {
 public:
  static constexpr size_t kHeadBytes = size_t{256} << 10;

  // Opens an existing file that can be read; nothing for a missing file, a
  // folder, or one without access.
  static std::optional<PositionalFile> Open(const std::string& path);

  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) override;
  std::span<const uint8_t> BytesAt(uint64_t offset, size_t count) override;
  // The size of a regular file when it was opened.
  std::optional<uint64_t> SizeHint() const override { return size_; }

 private:
  explicit PositionalFile(UniqueFd fd) : fd_(std::move(fd)) {}
  size_t ReadFromFile(uint64_t offset, uint8_t* buffer, size_t count);

  UniqueFd fd_;
  std::unique_ptr<uint8_t[]> head_;
  size_t headSize_ = 0;  // the bytes of head_, fewer than kHeadBytes only where the file ends
  std::optional<uint64_t> size_;
};

class PositionalMemory : public PositionalSource {
 public:
  explicit PositionalMemory(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) override;
  std::span<const uint8_t> BytesAt(uint64_t offset, size_t count) override;
  std::optional<uint64_t> SizeHint() const override { return bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
};

// Hands out a positional source from its start, in order, for the byte pass.
class SequentialSource : public ByteSource {
 public:
  explicit SequentialSource(PositionalSource& source) : source_(source) {}
  size_t Read(uint8_t* buffer, size_t capacity) override;

 private:
  PositionalSource& source_;
  uint64_t offset_ = 0;
};

}  // namespace varnel
