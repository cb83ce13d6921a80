// Why a conversion ended without converting: a value that the engine
// returns, put into words only where it is shown (the window's box, the
// converter's standard error, a report).
#pragma once

#include <cstdint>
#include <optional>

namespace varnel {

enum class StopReason : uint8_t {
  // The conversion run, before the byte pass.
  kCannotOpenInput,
  kOutputIsInput,
  kCannotOpenOutput,
  // The byte pass.
  kNotSmf,
  kBrokenHeader,
  kTruncated,
  kWriteFailed,
  kRunningStatus,
  kSystemMessage,
  kVarLenTooLong,
  kLengthMismatch,
};

// The Japanese message that reports `reason`, exactly as the user sees it.
const char* StopMessage(StopReason reason);

// A stable ASCII name of `reason` for scripts (the JSON report's
// "stop_reason"): "not_smf", "truncated", ... It never changes once given.
const char* StopCode(StopReason reason);

// How a byte pass ended: converted (no reason) or stopped, the number of
// input bytes taken (copied or held back) when it ended, and how many track
// chunks it read to their declared ends before that.
struct [[nodiscard]] PassOutcome {
  std::optional<StopReason> stop;
  uint64_t offset = 0;
  uint32_t tracksFinished = 0;

  bool Converted() const { return !stop.has_value(); }
};

}  // namespace varnel
