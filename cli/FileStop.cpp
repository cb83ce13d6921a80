/*
 * Turns a FileStop into its message, the conversion's own for a StopReason or a fixed text for a
 * Refusal, and decides whether the --running-status hint applies.
 */
#include "cli/FileStop.h"

namespace varnel::cli {

const char* FileStopText(const FileStop& stop) {
  if (const StopReason* reason = std::get_if<StopReason>(&stop)) return StopMessage(*reason);
  switch (std::get<Refusal>(stop)) {
    case Refusal::kOutputExists: return kOutputExists;
    case Refusal::kOverwriteDeclined: return kOverwriteDeclined;
    case Refusal::kSameOutputName: return kSameOutputName;
  }
  // Reached only by a Refusal value outside its enumerators.
  return "";
}

bool NeedsRunningStatusHint(const FileStop& stop, bool readRunningStatus) {
  return stop == FileStop(StopReason::kRunningStatus) && !readRunningStatus;
}

}  // namespace varnel::cli
