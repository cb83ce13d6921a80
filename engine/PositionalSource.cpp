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
  return PositionalFile(std::move(fd));
}

size_t PositionalFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) {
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

size_t SequentialSource::Read(uint8_t* buffer, size_t capacity) {
  const size_t n = source_.ReadAt(offset_, buffer, capacity);
  offset_ += n;
  return n;
}

}  // namespace varnel
