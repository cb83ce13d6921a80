// Settings files: the settings dialog's fields as a UTF-8 JSON file, read
// and written alike by the window and by varnel-convert, so that settings
// last, travel, and ship as presets.
//
//   {
//     "varnel_settings": 1,
//     "running_status": false,
//     "channels": [
//       { "channel": 1, "slope": -1, "base": 63.5, "shift_on": false, "mute": false, "memo": "inst1",
//         "range": [0, 127], "out_of_range": "clamp", "keep_register": false, "collisions": "keep" },
//       ...
//       { "channel": 3, ..., "shift": { "C": 0, ..., "B": 0 },
//         "scale": { "tonic": "C", "mode": "major" }, "target_scale": { "tonic": "C", "mode": "natural_minor" } },
//     ],
//     "shift": { "C": 0, "C#": 0, ..., "B": 0 }
//   }
//
// Reading starts from the dialog's defaults: a channel not listed, or a key
// left out, keeps its default. A key this program does not know, at the top
// level or in a channel's entry, is skipped and reported (a file from a
// newer Varnel still loads). The keys of "shift" are the twelve note names:
// any other name there refuses the file, as does a value that cannot be
// taken. A shipped preset also has a "description", one line that says what
// it does, and may have a "group", the kind it is listed under.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ChannelSettings.h"
#include "engine/WholeFile.h"

namespace varnel {

// The format's version, the value of "varnel_settings" that this program
// writes and the highest it reads.
inline constexpr int64_t kSettingsFileVersion = 1;

// A key of a settings file: its name ("slope"; a note of the shift table as
// "shift.E"), and the channel (1 to 16) whose entry holds it, 0 outside
// "channels".
struct SettingsKey {
  std::string name;
  int channel = 0;

  bool operator==(const SettingsKey&) const = default;
};

// The kind of JSON value a key needs.
enum class JsonKind : uint8_t { kObject, kArray, kString, kBoolean, kNumber, kInteger };

// Why a settings file was refused.
enum class SettingsRefusal : uint8_t {
  kCannotRead,          // error: the system's errno
  kNotJson,             // offset: where the text stops being JSON
  kNotAnObject,         // JSON, but not one object { ... }
  kNoVersion,           // no "varnel_settings"
  kUnsupportedVersion,  // version: newer than kSettingsFileVersion, or below 1
  kWrongType,           // key, expected: a value of another kind
  kNoChannel,           // entry: an entry of "channels" (from 1) without "channel"
  kChannelOutOfRange,   // value: a channel number outside 1 to 16
  kChannelTwice,        // key.channel: listed twice in "channels"
  kNotFinite,           // key (entry where the channel is not known): a number beyond the doubles
  kShiftNotInteger,     // key, value: a shift that is not a 32-bit integer
  kUnknownNoteName,     // key: a name in "shift" that is not one of the twelve
  kBadRange,            // key, value: a "range" that is not two notes 0 to 127, the low one first
  kUnknownChoice,       // key, value: a word that is not one of the key's choices
  kBadScale,            // key, value: a "scale" or "target_scale" that is not one
};

struct SettingsProblem {
  SettingsRefusal refusal = SettingsRefusal::kNotJson;
  SettingsKey key{};
  JsonKind expected = JsonKind::kObject;
  std::string value{};  // the refused value as JSON text
  // kUnknownChoice: the words the key takes, as the message lists them;
  // kBadScale: what is wrong with it.
  std::string choices{};
  int error = 0;
  uint64_t offset = 0;
  int64_t version = 0;
  size_t entry = 0;
};

// What a settings file gave.
struct LoadedSettings {
  // The dialog's defaults with what the file sets, texts as if typed.
  SettingsFields fields = SettingsFields::Defaults();
  // "description", or empty.
  std::string description;
  // "group": a shipped preset's kind, the submenu the menu プリセット lists
  // it in ("ネガティブハーモニー"); empty for none.
  std::string group;
  // Keys skipped because this program does not know them, in file order.
  std::vector<SettingsKey> skippedKeys;
};

struct [[nodiscard]] SettingsReadOutcome {
  // Meaningful only when there is no problem.
  LoadedSettings settings;
  std::optional<SettingsProblem> problem;
};

// Reads a settings file's text.
SettingsReadOutcome ParseSettingsText(std::string_view text);
// Reads the settings file at `path`.
SettingsReadOutcome ReadSettingsFile(const std::string& path);

// The text of a settings file that holds `fields`, with every channel, in
// the order and layout above. Numbers are written as a conversion reads the
// fields' texts, each as the shortest text that reads back as the same
// number, so that reading the file gives the same conversion to the byte.
// Raises ConversionError (ReadSettings's, naming the field) when a field
// does not hold a number.
std::string SettingsText(const SettingsFields& fields);

struct [[nodiscard]] SettingsSaveOutcome {
  // The conversion's message for a field that does not hold a number;
  // nothing was written.
  std::optional<std::string> fieldError;
  // How replacing the file went; the old file is whole when it failed.
  ReplaceOutcome write{};

  bool Saved() const { return !fieldError && write.Replaced(); }
};

// Writes `fields` to `path` whole or not at all.
SettingsSaveOutcome SaveSettingsFile(const std::string& path, const SettingsFields& fields);

// The messages, in Japanese, each naming the file as `fileName`.
std::string SettingsProblemMessage(const SettingsProblem& problem, std::string_view fileName);
std::string SkippedKeyMessage(const SettingsKey& key, std::string_view fileName);
// For a save that failed.
std::string SettingsSaveMessage(const SettingsSaveOutcome& outcome, std::string_view fileName);

}  // namespace varnel
