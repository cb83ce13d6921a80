/*
 * Reads a JSON settings document into `LoadedSettings` and writes settings fields back as such a
 * document. A text or an open file goes through ParseDocument to a parsed tree; ReadDocument then
 * checks the version and hands known top-level keys to their readers in kTopKeys, and "channels"
 * goes on through kChannelKeys. The first problem found ends the reading and travels up as a
 * `SettingsProblem`, while unknown keys are only collected as skipped. Writing uses the same
 * channel table, with the numbers ReadSettings gets from the fields, so a field that does not
 * convert stops a save before the file is touched. Problems carry plain data, and Reason and
 * KeyText turn it into Japanese sentences at the end.
 */
#include "engine/SettingsFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <variant>
#include <nlohmann/json.hpp>

#include "engine/NumberText.h"

namespace varnel {
namespace {

// Keys keep the file's order, so that skipped keys are reported in it.
using Json = nlohmann::ordered_json;
using Problem = std::optional<SettingsProblem>;

// Shared by the version check, the top-level key table and the writer, so the three cannot drift
// apart. The message for a missing version spells the key out on its own.
constexpr const char* kVersionKey = "varnel_settings";

// `entry` counts from 1, and 0 means that no entry of "channels" is concerned. It is given only
// while the entry's channel is still unknown, because KeyText then has to name the entry by its
// place.
SettingsProblem WrongType(SettingsKey key, JsonKind expected, size_t entry = 0) {
  return {.refusal = SettingsRefusal::kWrongType, .key = std::move(key), .expected = expected, .entry = entry};
}

// The caller adds what the particular refusal needs (`value`, `choices`, `entry`), and Reason
// reads it back from there.
SettingsProblem Refusal(SettingsRefusal refusal, SettingsKey key = {}) {
  return {.refusal = refusal, .key = std::move(key)};
}

// A JSON value as the messages show it.
std::string ValueText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The value as a whole number, where it is one that fits in 64 bits; a
// shift or channel written as 12.0 counts as 12.
std::optional<int64_t> WholeNumber(const Json& value) {
  // Unsigned has to be tested first: the library's is_number_integer is true for unsigned values
  // too, and a number above INT64_MAX would come out of the signed read as a negative one.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // INT64_MAX has no exact double and would round up to 2^63, so the upper bound is 2^63 itself,
    // compared with `<`. The lower bound, -2^63, is exact and allowed. 12.0 passes and gives 12;
    // 12.5 fails the trunc test.
    constexpr double kBeyondInt64 = 9223372036854775808.0;  // 2^63
    if (std::trunc(number) == number && number >= -kBeyondInt64 && number < kBeyondInt64) {
      return static_cast<int64_t>(number);
    }
  }
  // Reached by fractions, by floats outside 64 bits and by values that are not numbers at all.
  // Callers that want a type message for the last kind test is_number themselves first.
  return std::nullopt;
}

// The same in a file, but negative zero as "-0.0": a JSON reader takes "-0"
// as the integer 0 and would lose the sign, which the log shows ("-0.00").
std::string NumberJson(double value) {
  // -0.0 compares equal to 0, so only the sign bit tells the two apart.
  if (value == 0 && std::signbit(value)) return "-0.0";
  return ShortestNumberText(value);
}

std::string BooleanJson(bool value) { return value ? "true" : "false"; }
// Quoting is left to the library, so a memo with quotes, backslashes or line breaks still gives
// valid JSON. Through ValueText, bytes that are not UTF-8 become the replacement character instead
// of throwing.
std::string StringJson(const std::string& text) { return ValueText(Json(text)); }

// Readers of one value into a field, as the person would have typed it.
Problem ReadNumberText(const Json& value, const SettingsKey& key, std::string& text) {
  if (!value.is_number()) return WrongType(key, JsonKind::kNumber);
  // An integer in the file is taken as a double too, so "slope": 2 and "slope": 2.0 arrive as the
  // same number and leave the same text in the field.
  const double number = value.get<double>();
  // The parser refuses numbers beyond the doubles itself (KeyTracker); kept
  // here too, as a field must never hold "inf".
  if (!std::isfinite(number)) return Refusal(SettingsRefusal::kNotFinite, key);
  text = ShortestNumberText(number);
  return std::nullopt;
}

// Takes only JSON's own true and false; 0, 1 and "true" are refused, and `state` then keeps its
// value.
Problem ReadBoolean(const Json& value, const SettingsKey& key, bool& state) {
  if (!value.is_boolean()) return WrongType(key, JsonKind::kBoolean);
  state = value.get<bool>();
  return std::nullopt;
}

Problem ReadString(const Json& value, const SettingsKey& key, std::string& text) {
  if (!value.is_string()) return WrongType(key, JsonKind::kString);
  text = value.get<std::string>();
  return std::nullopt;
}

// A choice by its word; a word that is not one of them refuses the file,
// and the message lists the words it takes.
template <typename Choice, size_t kCount>
Problem ReadChoice(const Json& value, const SettingsKey& key, const ChoiceWords<Choice, kCount>& words,
                   Choice& choice) {
  if (!value.is_string()) return WrongType(key, JsonKind::kString);
  // `choice` is assigned only once the word is found, so a refused word does not disturb the value
  // already there.
  const std::optional<Choice> found = ChoiceOfWord(words, value.get<std::string>());
  if (!found) {
    SettingsProblem problem = Refusal(SettingsRefusal::kUnknownChoice, key);
    problem.value = ValueText(value);
    problem.choices = JoinedWords(words, ", ", "\"");
    return problem;
  }
  choice = *found;
  return std::nullopt;
}

// For a low of 48 and a high of 72 this gives "[48, 72]", the form ReadRange takes. The values
// become text through std::to_string, which prints them as numbers; appended directly, a uint8_t
// would go in as a character.
std::string RangeJson(const ChannelRepairs& repairs) {
  std::string text(1, '[');
  text.append(std::to_string(repairs.low)).append(", ").append(std::to_string(repairs.high)).push_back(']');
  return text;
}

// "range": [low, high], two notes with the low one first.
Problem ReadRange(const Json& value, const SettingsKey& key, ChannelRepairs& repairs) {
  if (!value.is_array()) return WrongType(key, JsonKind::kArray);
  std::optional<int64_t> low;
  std::optional<int64_t> high;
  // The size has to be tested before the indexing, which does not check its bounds on a const
  // array. An array of another length, or one with an element that is not a number, leaves both
  // ends empty and falls into the refusal below.
  if (value.size() == 2 && value[0].is_number() && value[1].is_number()) {
    low = WholeNumber(value[0]);
    high = WholeNumber(value[1]);
  }
  // Testing the low end against 0 and the high end against 127 is enough: with low <= high, both
  // then lie in 0 to 127 and fit the uint8_t casts below. [60.0, 72] is read as 60 and 72; [72,
  // 48] is refused for its order.
  if (!low || !high || *low < 0 || *high > 127 || *low > *high) {
    SettingsProblem problem = Refusal(SettingsRefusal::kBadRange, key);
    problem.value = ValueText(value);
    return problem;
  }
  repairs.low = static_cast<uint8_t>(*low);
  repairs.high = static_cast<uint8_t>(*high);
  return std::nullopt;
}

// A shift table {"C": 0, ..., "B": 0} under `tableKey` (the shared one, or a
// channel's): each note named hands its shift to `take`; a note left out
// is not handed over.
template <typename Take>
Problem ReadShifts(const Json& table, const SettingsKey& tableKey, Take&& take) {
  // Works through the table in the file's order and stops at the first bad note, by which time the
  // earlier notes have already gone to `take`. A caller must therefore either collect them aside,
  // as the channel's "shift" key does, or write to fields that are dropped on a refusal, as
  // ReadShiftTable does.
  if (!table.is_object()) return WrongType(tableKey, JsonKind::kObject);
  for (const auto& item : table.items()) {
    // The path goes into the key with a dot, "shift.E", and the channel is carried over; KeyText
    // splits it again at the dot for the message.
    const SettingsKey key{tableKey.name + "." + item.key(), tableKey.channel};
    const std::optional<int> pitchClass = ParsePitchClass(item.key());
    if (!pitchClass) return Refusal(SettingsRefusal::kUnknownNoteName, key);
    const Json& value = item.value();
    // A value of another type, such as "2", is a type problem, while a number that will not do,
    // such as 1.5 or 3000000000, is reported below together with its value.
    if (!value.is_number()) return WrongType(key, JsonKind::kInteger);
    const std::optional<int64_t> shift = WholeNumber(value);
    if (!shift || *shift < INT32_MIN || *shift > INT32_MAX) {
      SettingsProblem problem = Refusal(SettingsRefusal::kShiftNotInteger, key);
      problem.value = ValueText(value);
      return problem;
    }
    take(*pitchClass, static_cast<int32_t>(*shift));
  }
  return std::nullopt;
}

std::string ShiftsJson(const PitchShifts& shifts) {
  std::string text = "{ ";
  // Zeros are written too, so the table names all the pitch classes and reads back without relying
  // on what a missing note means.
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    if (pc > 0) text += ", ";
    text += StringJson(kPitchClassNames[pc]) + ": " + std::to_string(shifts[pc]);
  }
  return text + " }";
}

// {"tonic": "D", "mode": "dorian"}, or a set of the user's own as its
// notes: {"tonic": "C", "mode": ["C", "D", "E", "G", "A"]}.
Problem ReadScale(const Json& value, const SettingsKey& key, std::optional<Scale>& scale) {
  // `value` holds the whole scale as it stood in the file, and `choices` is borrowed for the
  // sentence saying what is wrong with it; Reason prints the one after the other for kBadScale.
  const auto refuse = [&](std::string detail) {
    SettingsProblem problem = Refusal(SettingsRefusal::kBadScale, key);
    problem.value = ValueText(value);
    problem.choices = std::move(detail);
    return problem;
  };
  if (!value.is_object()) return WrongType(key, JsonKind::kObject);
  const auto tonicValue = value.find("tonic");
  const auto modeValue = value.find("mode");
  // With both keys found, a size of 2 means there is nothing else. An extra key inside a scale
  // refuses the file, unlike an unknown key of a channel, which is skipped.
  if (tonicValue == value.end() || modeValue == value.end() || value.size() != 2) {
    return refuse("{\"tonic\": 音名, \"mode\": 音階} の形ではありません");
  }
  // A tonic that is not a string ends up empty just as an unknown name does, so one refusal serves
  // both.
  const std::optional<int> tonic = tonicValue->is_string() ? ParsePitchClass(tonicValue->get<std::string>()) : std::nullopt;
  if (!tonic) return refuse("\"tonic\" が音名 (C C# D D# E F F# G G# A A# B) ではありません");
  // The type of "mode" decides the form: a string must be one of the words in kScaleModes, and an
  // array is taken as the user's own notes.
  if (modeValue->is_string()) {
    const std::optional<ScaleMode> mode = ChoiceOfWord(kScaleModes, modeValue->get<std::string>());
    if (!mode) return refuse("\"mode\" は " + JoinedWords(kScaleModes, ", ", "\"") + " か音名の配列です");
    scale = Scale::Named(*tonic, *mode);
    return std::nullopt;
  }
  if (!modeValue->is_array() || modeValue->empty()) return refuse("\"mode\" が音階の名前か音名の配列ではありません");
  std::vector<int> pitchClasses;
  for (const Json& name : *modeValue) {
    const std::optional<int> pitchClass = name.is_string() ? ParsePitchClass(name.get<std::string>()) : std::nullopt;
    if (!pitchClass) return refuse("\"mode\" の " + ValueText(name) + " が音名ではありません");
    pitchClasses.push_back(*pitchClass);
  }
  // Unlike the named form, a list of notes can fail to make a scale with this tonic, so the result
  // has to be tested. `scale` is then left empty, and the refusal drops the fields it belongs to.
  scale = Scale::OfPitchClasses(*tonic, pitchClasses);
  if (!scale) return refuse("主音が \"mode\" の音にありません");
  return std::nullopt;
}

// Writes either of the two forms ReadScale takes: the word where the scale has a mode, otherwise
// its notes as an array.
std::string ScaleJson(const Scale& scale) {
  std::string text = "{ \"tonic\": " + StringJson(kPitchClassNames[scale.tonic]) + ", \"mode\": ";
  if (scale.mode) return text + StringJson(WordOf(kScaleModes, *scale.mode)) + " }";
  std::string names;
  // These are absolute pitch classes, not distances from the tonic, since ReadScale takes the
  // names in "mode" as the notes themselves.
  for (int pitchClass : scale.AbsolutePitchClasses()) {
    names += (names.empty() ? "" : ", ") + StringJson(kPitchClassNames[pitchClass]);
  }
  return text + "[" + names + "] }";
}

// One key of a channel's entry: how its value reaches the fields, and how
// it is written from them (`numbers` are the fields as a conversion reads
// them; nothing where the key is left out, as the keys that only some
// channels have are). Each entry is written with its keys in this order; a
// key added here is read, written, and no longer skipped, all at once.
struct ChannelKey {
  const char* name;
  // A plain function pointer, which lets the table be constexpr. The lambdas behind it cannot
  // capture anything, so the channel and the fields are handed in on each call.
  Problem (*read)(const Json& value, const SettingsKey& key, int channel, SettingsFields& fields);
  // Slope, base and the two switches are written from `numbers`, the other keys from `fields`.
  std::optional<std::string> (*write)(const SettingsFields& fields, const TChannelSettings& numbers, int channel);
};

// A key that declares a scale, kept in the fields' table `Scales`; left out
// where the channel declares none.
template <auto Scales>
constexpr ChannelKey ScaleKey(const char* name) {
  // `Scales` is a template argument and not a parameter because a lambda can use it without a
  // capture; with a capture it would no longer convert to the function pointers of ChannelKey.
  return {name,
          [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
            return ReadScale(value, key, (fields.*Scales)[ch]);
          },
          [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> {
            if (!(fields.*Scales)[ch]) return std::nullopt;
            return ScaleJson(*(fields.*Scales)[ch]);
          }};
}

// "channel" itself has no row here: ReadChannels needs it before any other key can be stored, and
// ChannelLine writes it ahead of them.
constexpr ChannelKey kChannelKeys[] = {
    {"slope",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadNumberText(value, key, fields.SlopeText(ch));
     },
     [](const SettingsFields&, const TChannelSettings& numbers, int ch) -> std::optional<std::string> { return NumberJson(numbers.Slope[ch]); }},
    {"base",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadNumberText(value, key, fields.BaseText(ch));
     },
     [](const SettingsFields&, const TChannelSettings& numbers, int ch) -> std::optional<std::string> { return NumberJson(numbers.Base[ch]); }},
    {"shift_on",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadBoolean(value, key, fields.ShiftOn(ch));
     },
     [](const SettingsFields&, const TChannelSettings& numbers, int ch) -> std::optional<std::string> { return BooleanJson(numbers.ShiftOn[ch]); }},
    {"mute",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadBoolean(value, key, fields.Mute(ch));
     },
     [](const SettingsFields&, const TChannelSettings& numbers, int ch) -> std::optional<std::string> { return BooleanJson(numbers.Mute[ch]); }},
    {"memo",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadString(value, key, fields.memos[ch]);
     },
     [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> { return StringJson(fields.memos[ch]); }},
    {"range",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadRange(value, key, fields.repairs[ch]);
     },
     [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> { return RangeJson(fields.repairs[ch]); }},
    {"out_of_range",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadChoice(value, key, kOutOfRangeWords, fields.repairs[ch].outOfRange);
     },
     [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> {
       return StringJson(WordOf(kOutOfRangeWords, fields.repairs[ch].outOfRange));
     }},
    {"keep_register",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadBoolean(value, key, fields.repairs[ch].keepRegister);
     },
     [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> {
       return BooleanJson(fields.repairs[ch].keepRegister);
     }},
    {"collisions",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       return ReadChoice(value, key, kCollisionWords, fields.repairs[ch].collisions);
     },
     [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> {
       return StringJson(WordOf(kCollisionWords, fields.repairs[ch].collisions));
     }},
    {"shift",
     [](const Json& value, const SettingsKey& key, int ch, SettingsFields& fields) {
       // Starts with zeros, so a note left out shifts by 0. The channel gets the table only once
       // it has been read to the end; an empty object therefore gives the channel its own table of
       // zeros, which is not the same as having none.
       PitchShifts shifts{};
       if (Problem problem = ReadShifts(value, key, [&](int pc, int32_t shift) { shifts[pc] = shift; })) return problem;
       fields.channelShifts[ch] = shifts;
       // Spelled out as Problem{} because the lambda's return type is deduced: both returns must
       // have the same type, and std::nullopt has its own.
       return Problem{};
     },
     [](const SettingsFields& fields, const TChannelSettings&, int ch) -> std::optional<std::string> {
       // Leaving the key out keeps "no table of its own" apart from a table of zeros when the file
       // is read again.
       if (!fields.channelShifts[ch]) return std::nullopt;
       return ShiftsJson(*fields.channelShifts[ch]);
     }},
    ScaleKey<&SettingsFields::scales>("scale"),
    ScaleKey<&SettingsFields::targetScales>("target_scale"),
};

// Names must match exactly. The pointer leads into the static table, so it stays valid and is not
// the caller's to free; nullptr means the key is unknown.
const ChannelKey* FindChannelKey(const std::string& name) {
  const auto found = std::find_if(std::begin(kChannelKeys), std::end(kChannelKeys),
                                  [&](const ChannelKey& key) { return name == key.name; });
  return found == std::end(kChannelKeys) ? nullptr : found;
}

// Finds the channel of the `entryNumber`th entry of "channels" (from 1),
// 0 to 15.
Problem ReadEntryChannel(const Json& entry, size_t entryNumber, int& channel) {
  // Until the channel is known, the problems found here carry the entry's place, so that the
  // message can still point at the right one.
  if (!entry.is_object()) return WrongType({"channels"}, JsonKind::kObject, entryNumber);
  const auto number = entry.find("channel");
  if (number == entry.end()) return SettingsProblem{.refusal = SettingsRefusal::kNoChannel, .entry = entryNumber};
  if (!number->is_number()) return WrongType({"channel"}, JsonKind::kInteger, entryNumber);
  const std::optional<int64_t> whole = WholeNumber(*number);
  if (!whole || *whole < 1 || *whole > kChannelCount) {
    SettingsProblem problem = Refusal(SettingsRefusal::kChannelOutOfRange, {"channel"});
    problem.value = ValueText(*number);
    problem.entry = entryNumber;
    return problem;
  }
  // The file counts channels from 1 and the fields from 0: "channel": 10 gives index 9. The range
  // check above keeps the index inside the fields' tables.
  channel = static_cast<int>(*whole - 1);
  return std::nullopt;
}

Problem ReadChannels(const Json& channels, LoadedSettings& loaded) {
  if (!channels.is_array()) return WrongType({"channels"}, JsonKind::kArray);
  // A channel may appear once; a second entry for it is refused rather than laid over the first.
  // Channels that are not listed keep the values a new LoadedSettings starts with.
  std::array<bool, kChannelCount> listed{};
  size_t entryNumber = 0;
  for (const Json& entry : channels) {
    ++entryNumber;
    int ch = 0;
    // The channel is looked up before the entry's other keys are walked, so "channel" may stand
    // anywhere in the entry.
    if (Problem problem = ReadEntryChannel(entry, entryNumber, ch)) return problem;
    if (listed[ch]) return Refusal(SettingsRefusal::kChannelTwice, {"channel", ch + 1});
    listed[ch] = true;
    for (const auto& item : entry.items()) {
      if (item.key() == "channel") continue;
      // The key carries the channel as people count it, from 1, which also keeps 0 free to mean
      // "no channel".
      SettingsKey key{item.key(), ch + 1};
      const ChannelKey* known = FindChannelKey(item.key());
      if (known == nullptr) {
        // The value of an unknown key is not looked at, so it cannot cause a refusal here.
        loaded.skippedKeys.push_back(std::move(key));
      } else if (Problem problem = known->read(item.value(), key, ch, loaded.fields)) {
        return problem;
      }
    }
  }
  return std::nullopt;
}

Problem ReadShiftTable(const Json& table, SettingsFields& fields) {
  // The shared table is kept as the text of its input fields, so each shift is stored as typed
  // characters, while a channel's own table holds integers. A note left out keeps the text that
  // was there.
  return ReadShifts(table, {"shift"}, [&](int pc, int32_t shift) { fields.ShiftText(pc) = std::to_string(shift); });
}

Problem CheckVersion(const Json& document) {
  const auto version = document.find(kVersionKey);
  if (version == document.end()) return Refusal(SettingsRefusal::kNoVersion, {kVersionKey});
  // 1.0 counts as 1, while "1" and 1.5 both end as a wrong type.
  const std::optional<int64_t> number = version->is_number() ? WholeNumber(*version) : std::nullopt;
  if (!number) return WrongType({kVersionKey}, JsonKind::kInteger);
  // The number goes along in the problem because Reason words the two sides differently: one above
  // kSettingsFileVersion comes from a newer format, and 0 or a negative one names a version that
  // does not exist.
  if (*number < 1 || *number > kSettingsFileVersion) {
    return SettingsProblem{.refusal = SettingsRefusal::kUnsupportedVersion, .key = {kVersionKey}, .version = *number};
  }
  return std::nullopt;
}

// The keys outside "channels"; the version is checked before all of them.
struct TopKey {
  const char* name;
  Problem (*read)(const Json& value, LoadedSettings& loaded);
};

// The version's row does nothing, as CheckVersion has already read the key; without the row it
// would be reported as skipped.
constexpr TopKey kTopKeys[] = {
    {kVersionKey, [](const Json&, LoadedSettings&) -> Problem { return std::nullopt; }},
    {"description",
     [](const Json& value, LoadedSettings& loaded) { return ReadString(value, {"description"}, loaded.description); }},
    {"group", [](const Json& value, LoadedSettings& loaded) { return ReadString(value, {"group"}, loaded.group); }},
    {"running_status",
     [](const Json& value, LoadedSettings& loaded) {
       return ReadBoolean(value, {"running_status"}, loaded.fields.readRunningStatus);
     }},
    {"channels", ReadChannels},
    {"shift", [](const Json& value, LoadedSettings& loaded) { return ReadShiftTable(value, loaded.fields); }},
};

SettingsReadOutcome Refuse(SettingsProblem problem) { return {.settings = {}, .problem = std::move(problem)}; }

SettingsReadOutcome ReadDocument(const Json& document) {
  if (!document.is_object()) return Refuse(Refusal(SettingsRefusal::kNotAnObject));
  // Checked ahead of the walk over the keys, wherever the version stands in the document, so a
  // file in a newer format is refused for its version and not for some key whose meaning has
  // changed.
  if (Problem problem = CheckVersion(document)) return Refuse(*problem);
  LoadedSettings loaded;
  for (const auto& item : document.items()) {
    const auto known = std::find_if(std::begin(kTopKeys), std::end(kTopKeys),
                                    [&](const TopKey& key) { return item.key() == key.name; });
    if (known == std::end(kTopKeys)) {
      loaded.skippedKeys.push_back({item.key()});
    } else if (Problem problem = known->read(item.value(), loaded)) {
      return Refuse(*problem);
    }
  }
  // `loaded` leaves this function only here, after the last key has been read. A refusal part of
  // the way through discards what was filled in so far.
  return {.settings = std::move(loaded), .problem = std::nullopt};
}

// Where the parser is, by the keys it has read: enough to name the key of a
// number too large for a double, which the parser refuses before there is
// a document to look at.
class KeyTracker {
 public:
  // The parser gives a key the depth of the object it belongs to: 1 at the top level, 3 inside an
  // entry of "channels" (the array and the entry each add one), and 4 for a note inside a
  // channel's "shift".
  void Track(int depth, nlohmann::json::parse_event_t event, const Json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::key) {
      // Shrinking drops the deeper keys of an object already left, as when "base" follows a
      // finished "shift"; growing leaves empty strings at the array levels, which have no key.
      keys_.resize(static_cast<size_t>(depth) + 1);
      keys_[static_cast<size_t>(depth)] = parsed.get<std::string>();
      keyDepth_ = static_cast<size_t>(depth);
    } else if (event == Event::object_start && depth == kEntryDepth && InChannels()) {
      ++entry_;
      // Forgets the previous entry's channel, so a number that comes before this entry's "channel"
      // is reported by the entry's place and not under the wrong channel.
      channel_ = 0;
    } else if (event == Event::value && depth == kEntryDepth + 1 && InChannels() && keys_[kEntryDepth + 1] == "channel") {
      const std::optional<int64_t> channel = WholeNumber(parsed);
      // A channel out of range is not refused here, only not remembered; ReadEntryChannel judges
      // it once there is a document.
      if (channel && *channel >= 1 && *channel <= kChannelCount) channel_ = static_cast<int>(*channel);
    }
  }

  // The problem of a number beyond the doubles under the last key read.
  SettingsProblem TooLarge() const {
    SettingsProblem problem = Refusal(SettingsRefusal::kNotFinite);
    // No key has been read yet, as when the whole text is one huge number, so there is no name to
    // give.
    if (keyDepth_ == 0) return problem;
    // A channel's key, or a key inside one ("shift.C"), with the channel.
    const bool inEntry = InChannels() && keyDepth_ > kEntryDepth;
    // Inside an entry the path starts below "channels" and the array level. For {"channels":
    // [{"channel": 2, "shift": {"C": 1e999}}]} the keys at depths 3 and 4 are joined to "shift.C",
    // with channel 2 and entry 1.
    const size_t first = inEntry ? kEntryDepth + 1 : 1;
    for (size_t depth = first; depth <= keyDepth_; ++depth) {
      problem.key.name += (depth > first ? "." : "") + keys_[depth];
    }
    if (inEntry) {
      // Both are set, and KeyText prefers the channel; the entry's place is used only while
      // channel_ is still 0.
      problem.key.channel = channel_;
      problem.entry = entry_;
    }
    return problem;
  }

 private:
  static constexpr int kEntryDepth = 2;  // the objects in "channels"
  bool InChannels() const { return keys_.size() > 1 && keys_[1] == "channels"; }

  // Index 0 stays unused, because the depth of a key starts at 1.
  std::vector<std::string> keys_;  // by depth, from 1
  size_t keyDepth_ = 0;
  size_t entry_ = 0;
  int channel_ = 0;
};

// The document in `input` (a text or a FILE*), or why it cannot be had.
template <typename Input>
std::variant<Json, SettingsProblem> ParseDocument(Input&& input) {
  // Lives outside the try block, so what it has tracked is still there when the parser throws.
  KeyTracker tracker;
  try {
    // The callback only watches: by returning true it keeps every value, and false would drop it
    // from the document.
    return Json::parse(std::forward<Input>(input), [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) {
      tracker.Track(depth, event, parsed);
      return true;
    });
  } catch (const nlohmann::json::parse_error& error) {
    return SettingsProblem{.refusal = SettingsRefusal::kNotJson, .offset = error.byte};
  } catch (const nlohmann::json::out_of_range&) {
    return tracker.TooLarge();  // the only range the parser checks
  }
}

std::string ChannelLine(const SettingsFields& fields, const TChannelSettings& numbers, int ch) {
  std::string line = "    { \"channel\": " + std::to_string(ch + 1);
  for (const ChannelKey& key : kChannelKeys) {
    // An empty result leaves the key out of the line altogether, as for a channel without a scale
    // or a shift table of its own.
    if (const std::optional<std::string> value = key.write(fields, numbers, ch)) {
      line += ", " + StringJson(key.name) + ": " + *value;
    }
  }
  return line + " }";
}

// "\"shift\" の \"E\"" for "shift.E"; a channel's keys with the channel, and
// the keys of an entry without a channel with the entry's place.
std::string KeyText(const SettingsKey& key, size_t entry = 0) {
  // For "shift.E" with channel 3, the channel comes first, the loop quotes "shift", and the part
  // after the last dot, "E", is added by the return. A name without a dot skips the loop.
  std::string text;
  if (key.channel > 0) text.append("チャンネル ").append(std::to_string(key.channel)).append(" の ");
  if (key.channel == 0 && entry > 0) text.append("\"channels\" の ").append(std::to_string(entry)).append(" 番目の項目の ");
  size_t start = 0;
  for (size_t dot; (dot = key.name.find('.', start)) != std::string::npos; start = dot + 1) {
    text.append("\"").append(key.name, start, dot - start).append("\" の ");
  }
  return text.append("\"").append(key.name, start).append("\"");
}

const char* KindText(JsonKind kind) {
  switch (kind) {
    // Spaced where the words of the sentence meet Latin letters or marks.
    case JsonKind::kObject: return "オブジェクト { … } ";
    case JsonKind::kArray: return "配列 [ … ] ";
    case JsonKind::kString: return "文字列";
    case JsonKind::kBoolean: return " true か false ";
    case JsonKind::kNumber: return "数";
    case JsonKind::kInteger: return "整数";
  }
  return "";
}

// Only the parts of the problem that belong to its refusal mean anything; the rest keep their
// defaults. A new refusal needs a case here, or its message ends without a reason.
std::string Reason(const SettingsProblem& problem) {
  const std::string key = KeyText(problem.key, problem.entry);
  const std::string entry = "\"channels\" の " + std::to_string(problem.entry) + " 番目の項目";
  switch (problem.refusal) {
    case SettingsRefusal::kCannotRead: return SystemErrorText(problem.error);
    case SettingsRefusal::kNotJson: return "JSON ではありません (" + std::to_string(problem.offset) + " バイト目)";
    case SettingsRefusal::kNotAnObject: return "全体が JSON のオブジェクト { … } ではありません";
    case SettingsRefusal::kNoVersion: return "形式の版を示す \"varnel_settings\" がありません";
    case SettingsRefusal::kUnsupportedVersion:
      if (problem.version > kSettingsFileVersion) {
        return "形式の版 " + std::to_string(problem.version) + " で書かれています。この Varnel が読めるのは版 " +
               std::to_string(kSettingsFileVersion) + " までです";
      }
      return "形式の版 " + std::to_string(problem.version) + " はありません";
    case SettingsRefusal::kWrongType:
      // With an entry set, "channels" means that one of its entries is not an object, so the entry
      // is named; with 0, the value of "channels" itself has the wrong type.
      if (problem.key.name == "channels" && problem.entry > 0) return entry + "が" + KindText(problem.expected) + "ではありません";
      return key + " の値が" + KindText(problem.expected) + "ではありません";
    case SettingsRefusal::kNoChannel: return entry + "に \"channel\" がありません";
    case SettingsRefusal::kChannelOutOfRange:
      return key + " の値 " + problem.value + " は 1〜16 のチャンネル番号ではありません";
    case SettingsRefusal::kChannelTwice:
      return "チャンネル " + std::to_string(problem.key.channel) + " が \"channels\" に 2 回あります";
    case SettingsRefusal::kNotFinite: return key + " の数が大きすぎます";
    case SettingsRefusal::kShiftNotInteger: return key + " の値 " + problem.value + " は 32 ビットの整数ではありません";
    case SettingsRefusal::kUnknownNoteName:
      return key + " は音名 (C C# D D# E F F# G G# A A# B) ではありません";
    case SettingsRefusal::kBadRange:
      return key + " の値 " + problem.value + " は 0〜127 のノート二つ [下限, 上限] (下限が上限以下) ではありません";
    case SettingsRefusal::kUnknownChoice:
      return key + " の値 " + problem.value + " は " + problem.choices + " のどれでもありません";
    case SettingsRefusal::kBadScale: return key + " の値 " + problem.value + " を音階として読めません: " + problem.choices;
  }
  return "";
}

// The words go in parentheses in the message of a failed save, ahead of the system's own error
// text; kNone has none to give.
const char* StepText(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::kNone: return "";
    case ReplaceStep::kCreateTemporary: return "同じフォルダーに一時ファイルを作れません";
    case ReplaceStep::kWrite: return "書き込めません";
    case ReplaceStep::kSync: return "ディスクに書き終えられません";
    case ReplaceStep::kRename: return "一時ファイルを置き換えられません";
  }
  return "";
}

}  // namespace

// The same path as for a file once the bytes are at hand, so a text and a file with the same
// content give the same settings or the same problem.
SettingsReadOutcome ParseSettingsText(std::string_view text) {
  auto document = ParseDocument(text);
  if (auto* problem = std::get_if<SettingsProblem>(&document)) return Refuse(std::move(*problem));
  return ReadDocument(std::get<Json>(document));
}

SettingsReadOutcome ReadSettingsFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // errno is taken at once, before another call can change it.
  if (file == nullptr) return Refuse({.refusal = SettingsRefusal::kCannotRead, .error = errno});
  // A folder opens for reading; only reading it fails.
  struct stat status {};
  // If fstat itself fails, reading simply goes on, and trouble with the file shows up there.
  // EISDIR is set by hand, since no call has failed at this point.
  if (::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    return Refuse({.refusal = SettingsRefusal::kCannotRead, .error = EISDIR});
  }
  // Parsed as it is read, so that a large file that is not JSON (a MIDI file
  // named by mistake) is refused after its first bytes.
  auto document = ParseDocument(file);
  // Must come before fclose, which ends the stream that ferror asks about and may set errno anew.
  const int readError = std::ferror(file) ? errno : 0;
  std::fclose(file);
  // Judged before the parser's own problem: to the parser a failed read looks like the end of the
  // file, so a disk error would otherwise be reported as text that is not JSON.
  if (readError != 0) return Refuse({.refusal = SettingsRefusal::kCannotRead, .error = readError});
  if (auto* problem = std::get_if<SettingsProblem>(&document)) return Refuse(std::move(*problem));
  return ReadDocument(std::get<Json>(document));
}

// Throws ConversionError where ReadSettings cannot turn a field into its number, before any text
// is built. The description and the group are not written: ReadDocument keeps them beside the
// fields, and only the fields are given here.
std::string SettingsText(const SettingsFields& fields) {
  const TChannelSettings numbers = ReadSettings(fields);
  std::string text = "{\n";
  text += "  \"" + std::string(kVersionKey) + "\": " + std::to_string(kSettingsFileVersion) + ",\n";
  text += "  \"running_status\": " + BooleanJson(fields.readRunningStatus) + ",\n";
  text += "  \"channels\": [\n";
  for (int ch = 0; ch < kChannelCount; ++ch) {
    // JSON allows no comma after the last element, so the last channel ends its line without one.
    text += ChannelLine(fields, numbers, ch) + (ch + 1 < kChannelCount ? ",\n" : "\n");
  }
  text += "  ],\n";
  text += "  \"shift\": { ";
  for (int pc = 0; pc < kPitchClassCount; ++pc) {
    if (pc > 0) text += ", ";
    text += StringJson(kPitchClassNames[pc]) + ": " + std::to_string(numbers.PitchShift[pc]);
  }
  text += " }\n}\n";
  return text;
}

SettingsSaveOutcome SaveSettingsFile(const std::string& path, const SettingsFields& fields) {
  std::string text;
  try {
    // The whole text is made before the file is touched, so a field that cannot be converted
    // leaves the old file as it was. Only then does ReplaceFileWhole run, and its result is handed
    // on as it is.
    text = SettingsText(fields);
  } catch (const ConversionError& error) {
    return {.fieldError = error.what()};
  }
  return {.fieldError = std::nullopt, .write = ReplaceFileWhole(path, text)};
}

std::string SettingsProblemMessage(const SettingsProblem& problem, std::string_view fileName) {
  return "設定ファイル " + std::string(fileName) + " を読めません: " + Reason(problem);
}

// The entry's place is not needed here: a key skipped inside "channels" already carries its
// channel, and the others stand at the top level.
std::string SkippedKeyMessage(const SettingsKey& key, std::string_view fileName) {
  return "設定ファイル " + std::string(fileName) + " の知らないキー " + KeyText(key) + " を読み飛ばしました";
}

std::string SettingsSaveMessage(const SettingsSaveOutcome& outcome, std::string_view fileName) {
  // A field error comes first because no write was tried in that case. The sentence below is for a
  // write that failed; it has no wording for success.
  if (outcome.fieldError) return "設定を保存できません: " + *outcome.fieldError;
  return "設定ファイル " + std::string(fileName) + " を保存できません (" + StepText(outcome.write.failedAt) +
         "): " + SystemErrorText(outcome.write.error) + "。ファイルは何も変わっていません";
}

}  // namespace varnel
