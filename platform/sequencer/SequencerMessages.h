// The texts of the sequencer's device errors. Each is followed by what it is
// about (a path, or FluidSynth's library) and, where FluidSynth or the
// dynamic loader said why, by their own words.
#pragma once

namespace varnel::text {

inline constexpr const char* kSoundFontMissing = "音色ファイル (SoundFont) が見つかりません";
inline constexpr const char* kSoundFontUnreadable = "音色ファイル (SoundFont) を読み込めません";
inline constexpr const char* kSynthUnavailable = "シンセサイザーを準備できません";
inline constexpr const char* kSynthLibraryUnusable = "シンセサイザー (FluidSynth) のライブラリを読み込めません";
inline constexpr const char* kNoAudioOutput = "音声出力を開けません";
inline constexpr const char* kMidiFileUnreadable = "MIDIファイルを開けません";
inline constexpr const char* kMidiFileUnplayable = "このファイルは演奏できません";
inline constexpr const char* kDeviceNotOpen = "演奏デバイスが開かれていません";
inline constexpr const char* kCommandUnsupported = "この演奏デバイスではできない操作です";

}  // namespace varnel::text
