#include "engine/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace varnel {
namespace {

// The file that `path` names, through any symbolic links; `path` itself
// when it does not exist yet (or cannot be resolved).
std::string ResolvedTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

// The permissions the replacement gets: the old file's, or what a file
// created by open() with 0666 would have.
mode_t PermissionsFor(const std::string& target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) return old.st_mode & 07777;
  const mode_t mask = ::umask(0);  // umask can only be read by setting it
  ::umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view contents) {
  const std::string target = ResolvedTarget(path);
  // Hidden, and named after the file it will become, in the same folder, so
  // that the rename stays on one file system.
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return {ReplaceStep::kCreateTemporary, errno};

  const auto fail = [&](ReplaceStep step) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return ReplaceOutcome{step, error};
  };
  if (::fchmod(fd, PermissionsFor(target)) != 0) return fail(ReplaceStep::kCreateTemporary);
  if (!WriteAll(fd, contents)) return fail(ReplaceStep::kWrite);
  if (::fsync(fd) != 0) return fail(ReplaceStep::kSync);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return {ReplaceStep::kWrite, error};
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return {ReplaceStep::kRename, error};
  }
  return {};
}

std::string SystemErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "権限がありません";
    case ENOENT: return "フォルダーかファイルがありません";
    case ENOTDIR: return "フォルダーではないものがパスの途中にあります";
    case EISDIR: return "フォルダーです";
    case ENOSPC:
    case EDQUOT: return "ディスクがいっぱいです";
    case EROFS: return "読み取り専用のディスクです";
    default: return std::strerror(error);
  }
}

}  // namespace varnel
