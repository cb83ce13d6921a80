// The texts of live play that more than one program shows: varnel-live on
// standard error, the window in its boxes and status bar.
#pragma once

#include <string>
#include <string_view>

namespace varnel::text {

inline constexpr const char* kJackNoServer = "JACK サーバーに接続できません";
// What to do about it; `command` is how the program is started ("varnel-live").
inline std::string JackNoServerHint(std::string_view command) {
  return "jackd を起動してから (例: jackd -d alsa、音の出ない機械では jackd -d dummy) もう一度試してください。"
         "PipeWire の環境では pw-jack を付けて起動します (例: pw-jack " +
         std::string(command) + ")";
}
inline constexpr const char* kJackPortsRefused = "JACK サーバーが varnel の MIDI ポートを受け付けませんでした";
// The window opens JACK's library when live play first starts; this, then
// the library's name and the dynamic loader's words, when it cannot.
inline constexpr const char* kJackLibraryUnusable = "JACK のライブラリを読み込めません";
inline constexpr const char* kJackServerLost = "JACK サーバーとの接続が切れました";
// Said once when the settings ask for it.
inline constexpr const char* kKeepRegisterNotLive =
    "「音域を保つ」(keep_register) はライブでは働きません。曲全体の音の高さが要るためで、"
    "そのチャンネルも音域を保たずに写します";

}  // namespace varnel::text
