/*
 * Moves bytes between a conversion and files or memory, using POSIX descriptors for the files. A
 * descriptor has one owner, which closes it on destruction or when Close is called. Small writes
 * collect in a buffer in front of another sink and are passed on in order; a length patched later
 * may lie in the buffer, behind it, or across both. The buffer has no destructor that flushes, so
 * Close must be called or the gathered bytes are lost.
 */
#include "engine/ByteStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varnel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then take back -1.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::Reset() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close fails, so never retry.
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  return ok;
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileSource> FileSource::Open(const std::string& path) {
  if (path.empty()) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // Opening a folder read-only succeeds on Linux, so it has to be refused here. Asking the open
  // descriptor, not the path, ties the identity to the file that will be read.
  if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
  return FileSource(std::move(fd), FileIdentity{status.st_dev, status.st_ino});
}

size_t FileSource::Read(uint8_t* buffer, size_t capacity) {
  if (!fd_.IsOpen()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;  // a read error ends the input, as end of file does
  }
}

std::optional<FileSink> FileSink::Create(const std::string& path) {
  if (path.empty()) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.IsOpen()) return std::nullopt;
  return FileSink(std::move(fd));
}

bool FileSink::Write(const uint8_t* bytes, size_t count) {
  if (!fd_.IsOpen()) return false;
  while (count > 0) {
    // One call may take only part of the bytes, so the loop advances by what was accepted.
    const ssize_t n = ::write(fd_.Get(), bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool FileSink::PatchAt(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (!fd_.IsOpen()) return false;
  while (count > 0) {
    // pwrite leaves the file position alone, so the next Write still continues where the last one
    // ended.
    const ssize_t n = ::pwrite(fd_.Get(), bytes, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool FileSink::Close() { return fd_.Reset(); }

size_t MemorySource::Read(uint8_t* buffer, size_t capacity) {
  const size_t n = std::min(capacity, rest_.size());
  std::copy_n(rest_.begin(), n, buffer);
  rest_ = rest_.subspan(n);
  return n;
}

bool MemorySink::Write(const uint8_t* bytes, size_t count) {
  bytes_.insert(bytes_.end(), bytes, bytes + count);
  return true;
}

bool MemorySink::PatchAt(uint64_t offset, const uint8_t* bytes, size_t count) {
  // Testing the offset first keeps the subtraction from wrapping: with 10 bytes held, offset 8 and
  // count 3, 3 > 2 refuses the patch.
  if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
  std::copy_n(bytes, count, bytes_.begin() + static_cast<ptrdiff_t>(offset));
  return true;
}

GatheringSink::GatheringSink(ByteSink& sink, size_t capacity) : sink_(sink), capacity_(capacity) {
  gathered_.reserve(capacity_);
}

bool GatheringSink::Write(const uint8_t* bytes, size_t count) {
  if (failed_) return false;
  if (gathered_.size() + count > capacity_ && !Flush()) return false;
  // Anything gathered has been flushed by now, so writing straight through keeps the order.
  if (count >= capacity_) {
    failed_ = !sink_.Write(bytes, count);
    flushed_ += count;
    return !failed_;
  }
  gathered_.insert(gathered_.end(), bytes, bytes + count);
  return true;
}

bool GatheringSink::PatchAt(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (failed_ || offset + count > Written()) return false;
  // The part already handed on is patched there, the rest here.
  const size_t before = offset < flushed_ ? static_cast<size_t>(std::min<uint64_t>(count, flushed_ - offset)) : 0;
  if (before > 0 && !sink_.PatchAt(offset, bytes, before)) return false;
  if (before == count) return true;
  // With 100 bytes flushed, a patch of 4 at offset 98 sends 2 to the sink and puts the other 2 at
  // index 0 here.
  std::copy(bytes + before, bytes + count, gathered_.begin() + static_cast<ptrdiff_t>(offset + before - flushed_));
  return true;
}

bool GatheringSink::Flush() {
  // After one failure nothing more reaches the sink.
  if (!gathered_.empty()) failed_ = failed_ || !sink_.Write(gathered_.data(), gathered_.size());
  flushed_ += gathered_.size();
  gathered_.clear();
  return !failed_;
}

bool GatheringSink::Close() {
  // Flushed first, and the sink is closed even if that failed.
  const bool flushed = Flush();
  return sink_.Close() && flushed;
}

}  // namespace varnel
