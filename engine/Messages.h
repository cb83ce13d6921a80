// Every text that a conversion shows or logs. The desktop window and the
// headless converter both take them from here, so they cannot drift apart.
#pragma once

namespace varnel::text {

// Conversion run. The messages of a conversion that stops are in the table
// of stop reasons (StopReason.h).
inline constexpr const char* kOverwriteQuestion = "上書きしますか？";
inline constexpr const char* kOverwriteCaption = "確認";

// The window's second line under "ランニングステータス未対応" when the settings
// dialog did not have running status read: most real files need it.
inline constexpr const char* kRunningStatusSettingHint =
    "設定の「ランニングステータスを読む」をオンにすると変換できます";

// Byte pass: log lines without numbers.
inline constexpr const char* kTrackEnd = "track END";
inline constexpr const char* kFinished = "終了";
// Logged before the exception's own words by a batch's file that stopped
// with an error the program did not foresee.
inline constexpr const char* kUnexpectedErrorLog = "予期しないエラー: ";
// Logged after the settings when running status is read.
inline constexpr const char* kRunningStatusOn = "ランニングステータス対応";

}  // namespace varnel::text
