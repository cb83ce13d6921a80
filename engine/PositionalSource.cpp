#include "engine/PositionalSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnel {

std::optional<PositionalFile> PositionalFile::Open(const std::string& path) {
  if (path.empty()) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || S_ISDIR(status.st_mode)) return std::nullopt;
  PositionalFile file(std::move(fd));
  // The size of anything but a regular file is no guide: the head then holds
  // what one read from the start gives.
  if (S_ISREG(status.st_mode)) file.size_ = static_cast<uint64_t>(status.st_size);
  const size_t head = std::min<uint64_t>(file.size_.value_or(kHeadBytes), kHeadBytes);
  file.head_ = std::make_unique_for_overwrite<uint8_t[]>(head);
  file.headSize_ = file.ReadFromFile(0, file.head_.get(), head);
  return file;
}

size_t PositionalFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  size_t got = 0;
  if (offset < headSize_) {
    got = std::min<size_t>(count, headSize_ - offset);
    std::copy_n(head_.get() + offset, got, buffer);
    // The head ends where the file did when it was read, unless it is full.
    if (got == count || headSize_ < kHeadBytes) return got;
  }
  return got + ReadFromFile(offset + got, buffer + got, count - got);
}

std::span<const uint8_t> PositionalFile::BytesAt(uint64_t offset, size_t count) {
  if (offset > headSize_ || count > headSize_ - offset) return {};
  return {head_.get() + offset, count};
}

size_t PositionalFile::ReadFromFile(uint64_t offset, uint8_t* buffer, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_.Get(), buffer + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the file, or a read error, which ends the input as the end does
    got += static_cast<size_t>(n);
  }
  return got;
}

size_t PositionalMemory::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
  if (offset >= bytes_.size()) return 0;
  const size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), n, buffer);
  return n;
}

std::span<const uint8_t> PositionalMemory::BytesAt(uint64_t offset, size_t count) {
  if (offset > bytes_.size() || count > bytes_.size() - offset) return {};
  return bytes_.subspan(offset, count);
}

size_t SequentialSource::Read(uint8_t* buffer, size_t capacity) {
  const size_t n = source_.ReadAt(offset_, buffer, capacity);
  offset_ += n;
  return n;
}

}  // namespace varnel
