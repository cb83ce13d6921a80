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
};

// Written out, not taken from the message table, so that a text changed
// there or a reason given another's text is caught here.
constexpr ReasonText kEveryReason[] = {
    {StopReason::kCannotOpenInput, "ファイルをOPENできません"},
    {StopReason::kOutputIsInput, "入力ファイルと同じファイルには保存できません"},
    {StopReason::kCannotOpenOutput, "ファイルをSAVEできません"},
    {StopReason::kNotSmf, "Standard MIDI Fileではありません"},
    {StopReason::kBrokenHeader, "ヘッダー部分が壊れています"},
    {StopReason::kTruncated, "データーが途中までしかありません"},
    {StopReason::kWriteFailed, "SAVE失敗"},
    {StopReason::kRunningStatus, "ランニングステータス未対応"},
    {StopReason::kSystemMessage, "システムメッセージ未対応"},
    {StopReason::kVarLenTooLong, "可変長表記が4桁以上あります"},
    {StopReason::kLengthMismatch, "データ長と合っていません"},
};

TEST(StopMessage, EveryReasonHasItsExactText) {
  for (const auto& [reason, text] : kEveryReason) {
    EXPECT_STREQ(StopMessage(reason), text) << static_cast<int>(reason);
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
