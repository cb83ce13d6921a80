// Saving under a name the user chose: what is at that name already, and the
// one question put before anything there is replaced. The conversion (in the
// window, the converter and a batch) and the windows' own saves (a preset,
// a batch's results) all choose their file here, so that they ask alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace varnel {

enum class SaveTarget : uint8_t {
  kNothing,   // saving makes a new file
  kReplaced,  // a file, or anything else but a folder (links followed): saving replaces it, once agreed
  kFolder,    // never replaced: saving there is refused
};

SaveTarget SaveTargetAt(const std::string& path);

struct SaveChoice {
  std::string path;
  SaveTarget target;
};

// Shows the save dialog (`choose`: the name chosen, or nothing when it was
// cancelled) until a name is chosen where nothing is, or where a folder is,
// or the user agrees to replace what is there: `ask` puts the question
// (text::kOverwriteQuestion, captioned text::kOverwriteCaption) and returns
// true for yes; no shows the dialog again. Nothing when the dialog was
// cancelled. A folder comes back for the caller to refuse in its own words.
std::optional<SaveChoice> ChooseWhereToSave(const std::function<std::optional<std::string>()>& choose,
                                            const std::function<bool(const char* text, const char* caption)>& ask);

}  // namespace varnel
