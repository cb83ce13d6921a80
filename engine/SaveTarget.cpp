/*
 * Classifies what a path holds now and repeats the caller's dialog until its answer can be acted
 * on. Nothing is created or opened here.
 */
#include "engine/SaveTarget.h"

#include <sys/stat.h>

#include "engine/Messages.h"

namespace varnel {

SaveTarget SaveTargetAt(const std::string& path) {
  struct stat status {};
  // Any failure of stat counts as nothing there, so a link whose target is missing does too.
  if (::stat(path.c_str(), &status) != 0) return SaveTarget::kNothing;
  return S_ISDIR(status.st_mode) ? SaveTarget::kFolder : SaveTarget::kReplaced;
}

std::optional<SaveChoice> ChooseWhereToSave(const std::function<std::optional<std::string>()>& choose,
                                            const std::function<bool(const char* text, const char* caption)>& ask) {
  for (;;) {
    std::optional<std::string> path = choose();
    if (!path) return std::nullopt;
    const SaveTarget target = SaveTargetAt(*path);
    // The question is put only for kReplaced; a no goes round to the dialog again.
    if (target != SaveTarget::kReplaced || ask(text::kOverwriteQuestion, text::kOverwriteCaption)) {
      return SaveChoice{std::move(*path), target};
    }
  }
}

}  // namespace varnel
