/*
 * Maps a StopReason to constant text through two parallel switches: one picks the message shown to
 * the user, the other a fixed ASCII name. Neither keeps state, so calls may come in any order.
 */
#include "engine/StopReason.h"

#include "engine/Messages.h"

namespace varnel {

const char* StopMessage(StopReason reason) {
  // With no default label, a compiler's switch warnings can point out an enumerator that has no
  // case.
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
  // Reached by a value that no case takes; running off the function's end instead would be
  // undefined behaviour.
  return "";
}

// The literals last for the whole program, so callers must not free them. Each is spelled apart
// from its enumerator: kNotSmf gives "not_smf", and renaming the enumerator would not change that.
const char* StopCode(StopReason reason) {
  switch (reason) {
    case StopReason::kCannotOpenInput: return "cannot_open_input";
    case StopReason::kOutputIsInput: return "output_is_input";
    case StopReason::kCannotOpenOutput: return "cannot_open_output";
    case StopReason::kNotSmf: return "not_smf";
    case StopReason::kBrokenHeader: return "broken_header";
    case StopReason::kTruncated: return "truncated";
    case StopReason::kWriteFailed: return "write_failed";
    case StopReason::kRunningStatus: return "running_status";
    case StopReason::kSystemMessage: return "system_message";
    case StopReason::kVarLenTooLong: return "var_len_too_long";
    case StopReason::kLengthMismatch: return "length_mismatch";
  }
  return "";
}

}  // namespace varnel
