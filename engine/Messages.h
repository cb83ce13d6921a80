// Every text that a conversion shows or logs. The desktop window and the
// headless converter both take them from here, so they cannot drift apart.
#pragma once

namespace varnel::text {

// Conversion run.
inline constexpr const char* kCannotOpenInput = "ファイルをOPENできません";
inline constexpr const char* kCannotOpenOutput = "ファイルをSAVEできません";
inline constexpr const char* kOutputIsInput = "入力ファイルと同じファイルには保存できません";
inline constexpr const char* kOverwriteQuestion = "上書きしますか？";
inline constexpr const char* kOverwriteCaption = "確認";

// Byte pass: the stop messages.
inline constexpr const char* kNotSmf = "Standard MIDI Fileではありません";
inline constexpr const char* kBrokenHeader = "ヘッダー部分が壊れています";
inline constexpr const char* kTruncated = "データーが途中までしかありません";
inline constexpr const char* kWriteFailed = "SAVE失敗";
inline constexpr const char* kRunningStatus = "ランニングステータス未対応";
inline constexpr const char* kSystemMessage = "システムメッセージ未対応";
inline constexpr const char* kVarLenTooLong = "可変長表記が4桁以上あります";
inline constexpr const char* kLengthMismatch = "データ長と合っていません";

// The window's second line under "ランニングステータス未対応" when the settings
// dialog did not have running status read: most real files need it.
inline constexpr const char* kRunningStatusSettingHint =
    "設定の「ランニングステータスを読む」をオンにすると変換できます";

// Byte pass: log lines without numbers.
inline constexpr const char* kTrackEnd = "track END";
inline constexpr const char* kFinished = "終了";
// Logged after the settings when running status is read.
inline constexpr const char* kRunningStatusOn = "ランニングステータス対応";

}  // namespace varnel::text
