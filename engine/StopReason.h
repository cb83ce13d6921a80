// Why a conversion ended without converting: a value that the engine
// returns, put into words only where it is shown (the window's box, the
// converter's standard error, a report).
#pragma once

#include <array>
#include <cstddef>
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
  // A batch: one file's conversion ran out of memory, or failed in a way
  // the program did not foresee; the batch goes on with the next file.
  kOutOfMemory,
  kUnexpectedError,
};

// Every reason with its words, in the order of the enumeration: a reason is
// added here and nowhere else. `code` is a stable ASCII name for scripts
// (the JSON report's "stop_reason"), never changed once given; `message` is
// the Japanese text the user reads. `inInput`: the stop lies in the input's
// own bytes, and the output holds what was converted up to there; otherwise
// a file could not be opened or written, or the program failed.
struct StopReasonWords {
  StopReason reason;
  const char* code;
  const char* message;
  bool inInput;
};

inline constexpr std::array<StopReasonWords, 13> kStopReasons = {{
    {StopReason::kCannotOpenInput, "cannot_open_input", "ファイルをOPENできません", false},
    {StopReason::kOutputIsInput, "output_is_input", "入力ファイルと同じファイルには保存できません", false},
    {StopReason::kCannotOpenOutput, "cannot_open_output", "ファイルをSAVEできません", false},
    {StopReason::kNotSmf, "not_smf", "Standard MIDI Fileではありません", true},
    {StopReason::kBrokenHeader, "broken_header", "ヘッダー部分が壊れています", true},
    {StopReason::kTruncated, "truncated", "データーが途中までしかありません", true},
    {StopReason::kWriteFailed, "write_failed", "SAVE失敗", false},
    {StopReason::kRunningStatus, "running_status", "ランニングステータス未対応", true},
    {StopReason::kSystemMessage, "system_message", "システムメッセージ未対応", true},
    {StopReason::kVarLenTooLong, "var_len_too_long", "可変長表記が4桁以上あります", true},
    {StopReason::kLengthMismatch, "length_mismatch", "データ長と合っていません", true},
    {StopReason::kOutOfMemory, "out_of_memory", "メモリーが足りないため変換できません", false},
    {StopReason::kUnexpectedError, "unexpected_error", "予期しないエラーのため変換できません", false},
}};

// The table is indexed by the reason itself; an entry out of place, or a
// reason left out, fails to compile here.
static_assert([] {
  for (size_t i = 0; i < kStopReasons.size(); ++i) {
    if (static_cast<size_t>(kStopReasons[i].reason) != i) return false;
  }
  return static_cast<size_t>(StopReason::kUnexpectedError) + 1 == kStopReasons.size();
}());

// The Japanese message that reports `reason`, exactly as the user sees it.
constexpr const char* StopMessage(StopReason reason) { return kStopReasons[static_cast<size_t>(reason)].message; }

// The stable code of `reason` for scripts: "not_smf", "truncated", ...
constexpr const char* StopCode(StopReason reason) { return kStopReasons[static_cast<size_t>(reason)].code; }

// The stop lies in the input's own bytes (see StopReasonWords::inInput).
constexpr bool StopInInput(StopReason reason) { return kStopReasons[static_cast<size_t>(reason)].inInput; }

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
