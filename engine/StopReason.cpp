#include "engine/StopReason.h"

#include "engine/Messages.h"

namespace varnel {

const char* StopMessage(StopReason reason) {
  switch (reason) {
    case StopReason::kCannotOpenInput: return text::kCannotOpenInput;
    case StopReason::kOutputIsInput: return text::kOutputIsInput;
    case StopReason::kCannotOpenOutput: return text::kCannotOpenOutput;
    case StopReason::kNotSmf: return text::kNotSmf;
    case StopReason::kBrokenHeader: return text::kBrokenHeader;
    case StopReason::kTruncated: return text::kTruncated;
    case StopReason::kWriteFailed: return text::kWriteFailed;
    case StopReason::kRunningStatus: return text::kRunningStatus;
    case StopReason::kSystemMessage: return text::kSystemMessage;
    case StopReason::kVarLenTooLong: return text::kVarLenTooLong;
    case StopReason::kLengthMismatch: return text::kLengthMismatch;
  }
  return "";
}

}  // namespace varnel
