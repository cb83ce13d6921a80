// Why the converter did not convert a file: a stop of the conversion, or a
// refusal of the converter's own. Put into words only where it is printed.
#pragma once

#include <cstdint>
#include <variant>

#include "engine/StopReason.h"

namespace varnel::cli {

inline constexpr const char* kOutputExists = "出力ファイルが既にあります。上書きするには --force を付けてください";
inline constexpr const char* kOverwriteDeclined = "上書きしないので変換をやめました";
inline constexpr const char* kSameOutputName = "ほかの入力ファイルと出力ファイル名が重なります";
inline constexpr const char* kRunningStatusHint =
    "ヒント: --running-status を付けるとランニングステータスを使うファイルも変換できます";

enum class Refusal : uint8_t {
  kOutputExists,       // the output exists, without --force and without a terminal to ask
  kOverwriteDeclined,  // the user answered No to overwriting the output
  kSameOutputName,     // batch: an earlier input has the same output name
};

using FileStop = std::variant<StopReason, Refusal>;

const char* FileStopText(const FileStop& stop);

// A stop at running status while it was not read: the converter then points
// to --running-status.
bool NeedsRunningStatusHint(const FileStop& stop, bool readRunningStatus);

}  // namespace varnel::cli
