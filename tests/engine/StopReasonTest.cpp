// Every stop reason in words: the texts are what the user reads in the box
// and on standard error, and the help explains them by these very words.
#include "engine/StopReason.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace varnel {
namespace {

struct ReasonText {
  StopReason reason;
  const char* text;
  const char* code;  // for scripts: never to change once given
};

// Written out, not taken from the message table, so that a text changed
// there or a reason given another's text is caught here.
constexpr ReasonText kEveryReason[] = {
    {StopReason::kCannotOpenInput, "ファイルをOPENできません", "cannot_open_input"},
    {StopReason::kOutputIsInput, "入力ファイルと同じファイルには保存できません", "output_is_input"},
    {StopReason::kCannotOpenOutput, "ファイルをSAVEできません", "cannot_open_output"},
    {StopReason::kNotSmf, "Standard MIDI Fileではありません", "not_smf"},
    {StopReason::kBrokenHeader, "ヘッダー部分が壊れています", "broken_header"},
    {StopReason::kTruncated, "データーが途中までしかありません", "truncated"},
    {StopReason::kWriteFailed, "SAVE失敗", "write_failed"},
    {StopReason::kRunningStatus, "ランニングステータス未対応", "running_status"},
    {StopReason::kSystemMessage, "システムメッセージ未対応", "system_message"},
    {StopReason::kVarLenTooLong, "可変長表記が4桁以上あります", "var_len_too_long"},
    {StopReason::kLengthMismatch, "データ長と合っていません", "length_mismatch"},
};

TEST(StopMessage, EveryReasonHasItsExactText) {
  for (const auto& [reason, text, code] : kEveryReason) {
    EXPECT_STREQ(StopMessage(reason), text) << static_cast<int>(reason);
  }
}

TEST(StopCode, EveryReasonHasItsStableCode) {
  for (const auto& [reason, text, code] : kEveryReason) {
    EXPECT_STREQ(StopCode(reason), code) << text;
  }
}

// The table names each reason once, from the first to the last (kLengthMismatch
// ends the enumeration), so that the test above leaves none out.
TEST(StopMessage, TableNamesEveryReasonOnce) {
  std::set<int> listed;
  for (const auto& entry : kEveryReason) listed.insert(static_cast<int>(entry.reason));
  EXPECT_EQ(listed.size(), std::size(kEveryReason));
  EXPECT_EQ(listed, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(static_cast<int>(StopReason::kLengthMismatch), 10);
}

}  // namespace
}  // namespace varnel
