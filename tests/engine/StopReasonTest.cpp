// Every stop reason in words: the texts are what the user reads in the box
// and on standard error, and the help and the manual page explain them by
// these very words.
#include "engine/StopReason.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace varnel {
namespace {

struct ReasonText {
  StopReason reason;
  const char* text;
  const char* code;  // for scripts: never to change once given
};

// Written out, not taken from the table, so that a text changed there or a
// reason given another's text is caught here.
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
    {StopReason::kOutOfMemory, "メモリーが足りないため変換できません", "out_of_memory"},
    {StopReason::kUnexpectedError, "予期しないエラーのため変換できません", "unexpected_error"},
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

// The written-out list has as many reasons as the table, each once, so that
// a reason added to the table is added here too.
TEST(StopMessage, ListNamesEveryReasonOfTheTableOnce) {
  std::set<StopReason> listed;
  for (const auto& entry : kEveryReason) listed.insert(entry.reason);
  EXPECT_EQ(listed.size(), std::size(kEveryReason));
  EXPECT_EQ(std::size(kEveryReason), kStopReasons.size());
  std::set<std::string> codes;
  for (const StopReasonWords& words : kStopReasons) codes.insert(words.code);
  EXPECT_EQ(codes.size(), kStopReasons.size()) << "two reasons share a code";
}

std::string Contents(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Scripts look the codes up in the manual page, people the messages in the
// help: a reason added to the table is explained in both.
TEST(StopMessage, ManualPageListsEveryCodeWithItsMessage) {
  const std::string page = Contents(VARNEL_CONVERT_MAN_PAGE);
  ASSERT_NE(page.find(".SH"), std::string::npos) << VARNEL_CONVERT_MAN_PAGE;
  for (const StopReasonWords& words : kStopReasons) {
    EXPECT_NE(page.find(std::string(".B ") + words.code + "\n" + words.message), std::string::npos) << words.code;
  }
}

TEST(StopMessage, HelpListsEveryMessageWithItsCode) {
  const std::string help = Contents(VARNEL_HELP_DOCUMENT);
  ASSERT_NE(help.find("name=\"messages\""), std::string::npos) << VARNEL_HELP_DOCUMENT;
  for (const StopReasonWords& words : kStopReasons) {
    EXPECT_NE(help.find(std::string("<tr><td>") + words.message + "</td><td><code>" + words.code + "</code></td>"),
              std::string::npos)
        << words.code;
  }
}

}  // namespace
}  // namespace varnel
