// The two ends of a conversion's byte pass: where bytes come from and where
// they go. Files for real conversions, memory for tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `capacity` bytes; 0 means the input has ended or cannot be
  // read any further.
  virtual size_t Read(uint8_t* buffer, size_t capacity) = 0;
  virtual void Close() {}
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when not every byte could be written.
  virtual bool Write(const uint8_t* bytes, size_t count) = 0;
  // Writes `count` bytes over bytes written before, `offset` bytes from the
  // start: a length field written before what it measures. False where the
  // sink cannot go back, or the write fails.
  virtual bool PatchAt(uint64_t /*offset*/, const uint8_t* /*bytes*/, size_t /*count*/) { return false; }
  // False when the bytes written so far did not all reach their place.
  virtual bool Close() { return true; }
};

// Takes every byte and keeps none, counting them: a pass run for its
// outcome, or measured alone.
class DiscardingSink : public ByteSink {
 public:
  bool Write(const uint8_t*, size_t count) override {
    written_ += count;
    return true;
  }
  uint64_t Written() const { return written_; }

 private:
  uint64_t written_ = 0;
};

// Gathers many small writes into few large ones to the sink behind it, and
// counts what it was given. Bytes patched while still gathered are patched
// in place.
class GatheringSink : public ByteSink {
 public:
  explicit GatheringSink(ByteSink& sink, size_t capacity = size_t{1} << 18);

  bool Write(const uint8_t* bytes, size_t count) override;
  bool PatchAt(uint64_t offset, const uint8_t* bytes, size_t count) override;
  // Writes out what it holds, then closes the sink behind it.
  bool Close() override;

  uint64_t Written() const { return flushed_ + gathered_.size(); }

 private:
  bool Flush();

  ByteSink& sink_;
  std::vector<uint8_t> gathered_;
  size_t capacity_;
  uint64_t flushed_ = 0;  // bytes handed to the sink
  bool failed_ = false;
};

// A file descriptor that is closed when its owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  // Closes the descriptor; false when close reported an error.
  bool Reset();

 private:
  int fd_ = -1;
};

// Device and inode: what makes two paths the same file, whatever their
// spelling or links.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed), if there is one.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);

class FileSource : public ByteSource {
 public:
  // Opens an existing file that can be read; nothing for a missing file, a
  // folder, or one without access.
  static std::optional<FileSource> Open(const std::string& path);

  size_t Read(uint8_t* buffer, size_t capacity) override;
  void Close() override { fd_.Reset(); }
  FileIdentity Identity() const { return identity_; }

 private:
  FileSource(UniqueFd fd, FileIdentity identity) : fd_(std::move(fd)), identity_(identity) {}
  UniqueFd fd_;
  FileIdentity identity_;
};

class FileSink : public ByteSink {
 public:
  // Creates the file or empties an existing one.
  static std::optional<FileSink> Create(const std::string& path);

  bool Write(const uint8_t* bytes, size_t count) override;
  bool PatchAt(uint64_t offset, const uint8_t* bytes, size_t count) override;
  bool Close() override;

 private:
  explicit FileSink(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : rest_(bytes) {}
  size_t Read(uint8_t* buffer, size_t capacity) override;

 private:
  std::span<const uint8_t> rest_;
};

class MemorySink : public ByteSink {
 public:
  bool Write(const uint8_t* bytes, size_t count) override;
  bool PatchAt(uint64_t offset, const uint8_t* bytes, size_t count) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace varnel
