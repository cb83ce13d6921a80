// Writing a file whole or not at all: the new contents go to a temporary
// file beside the old one, which is renamed over it only once every byte is
// on the disk. A failure at any step leaves the old file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// The step at which replacing a file failed.
enum class ReplaceStep : uint8_t {
  kNone,           // replaced
  kCreateTemporary,  // no file could be made in the folder
  kWrite,
  kSync,           // the disk did not confirm the contents
  kRename,
};

struct [[nodiscard]] ReplaceOutcome {
  ReplaceStep failedAt = ReplaceStep::kNone;
  int error = 0;  // the system's errno at that step

  bool Replaced() const { return failedAt == ReplaceStep::kNone; }
};

// Makes `path` hold exactly `contents`. A file that exists keeps its
// permissions; a new one gets the usual ones (0666 less the umask). A
// symbolic link is followed, so that the file it names is replaced.
ReplaceOutcome ReplaceFileWhole(const std::string& path, std::string_view contents);

// Why a step failed, in Japanese where the reason is a common one (no
// permission, a full disk, a read-only disk, no such folder), else the
// system's own words.
std::string SystemErrorText(int error);

}  // namespace varnel
