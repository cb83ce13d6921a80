/*
 * Turns an argument list into a CommandLine, and holds the parts that varnel-live's parser shares:
 * channel lists, the argv wrapper and the settings options. Parsing has two phases. While
 * getopt_long runs, SettingsOptions::Take just records the settings options; afterwards Fields
 * starts from the defaults or the settings file and applies the records in the order given, with
 * the scale options last. ParseCommandLine then sorts the operands by mode: print settings, dry
 * run, batch or a single conversion. getopt_long keeps its position in globals, so one CArguments
 * has to finish before another starts.
 */
#include "cli/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <optional>
#include <string_view>

#include "cli/ScaleOptions.h"
#include "engine/NumberText.h"
#include "engine/SettingsFile.h"

namespace varnel::cli {

namespace {

// The words of a table, as lines of the usage indented under an option.
template <typename Entry, size_t kCount>
std::string WrappedWords(const std::array<Entry, kCount>& words) {
  constexpr std::string_view kIndent = "                    ";
  constexpr size_t kWidth = 80;
  std::string text;
  std::string line(kIndent);
  for (const Entry& entry : words) {
    // A line longer than the indent already holds a word, so an overlong word gets a line to
    // itself without leaving an empty one before it. The 1 is the joining space: a line of 74
    // characters takes a word of 5 (74 + 1 + 5 = 80) but wraps before one of 6.
    if (line.size() > kIndent.size() && line.size() + 1 + std::string_view(entry.word).size() > kWidth) {
      text += line + "\n";
      line = kIndent;
    }
    line += (line.size() > kIndent.size() ? " " : "") + std::string(entry.word);
  }
  return text + line + "\n";
}

// The usage, with each choice option's words taken from its table.
const std::string kUsageText =
    std::string(
    "使い方: varnel-convert [オプション]... 入力ファイル 出力ファイル\n"
    "        varnel-convert [オプション]... --out-dir フォルダー 入力ファイル...\n"
    "        varnel-convert [オプション]... --dry-run 入力ファイル...\n"
    "        varnel-convert [設定のオプション]... --print-settings\n"
    "\n"
    "Standard MIDI File のノートをチャンネルごとに直線で写し、出力ファイルに書きます。\n"
    "ノートオン・ノートオフのノート番号とベロシティ以外のバイトはそのまま写します。\n"
    "\n"
    "  --settings FILE   設定ファイル (JSON) を最初に読む。ほかの設定のオプションは\n"
    "                    その上で一つずつ値を変える\n"
    "  --slope CH=値     チャンネル CH の傾き (既定 1)\n"
    "  --base CH=値      チャンネル CH の基準ノート (既定 60)\n"
    "  --shift 音名=値   音名 (C C# D D# E F F# G G# A A# B) のシフト量 (既定 0)\n"
    "  --shift-on CH     チャンネル CH でシフトを有効にする\n"
    "  --mute CH         チャンネル CH のベロシティを 0 にする\n"
    "  --range CH=下限-上限\n"
    "                    チャンネル CH の音域 (既定 0-127)\n"
    "  --out-of-range CH=") + JoinedWords(kOutOfRangeWords, "|") + "\n" +
    std::string(
    "                    音域の外に出た音を端に制限する (clamp、既定) か、オクターブを\n"
    "                    動かして音域に戻す (fold)\n"
    "  --keep-register CH\n"
    "                    チャンネル CH の音をオクターブ単位で動かし、元の音の高さの平均に\n"
    "                    近づける\n"
    "  --collisions CH=") + JoinedWords(kCollisionWords, "|") + "\n" +
    std::string(
    "                    衝突 (同じ出力の鍵が別の入力の鍵の音で鳴っているときに始まる音) を\n"
    "                    そのままにする (keep、既定)、前の音を切る (shorten)、まとめる (merge)\n"
    "                    CH は 1〜16 の番号、1,3,5-8 のような並びと範囲、または all\n"
    "  --channel-shift CH:音名=値\n"
    "                    チャンネル CH に独自のシフト表を持たせ、その音名のシフト量を\n"
    "                    決める (ほかの音名は 0)。シフトが有効なチャンネルで共有の表の\n"
    "                    代わりに使う\n"
    "  --scale CH=主音:音階\n"
    "                    チャンネル CH の音階を宣言する (C:major、D:dorian、C:C,D,E,G,A)。\n"
    "                    レポートが音階の外の音を数える。音階:\n") + WrappedWords(kScaleModes) +
    std::string(
    "  --to-scale CH=主音:音階\n"
    "                    --scale の音階から同じ音の数の音階へ、度数ごとに移す\n"
    "  --diatonic-invert CH=軸\n"
    "                    --scale の音階の中で反転する。軸は音階の音 (E3、64) か、隣り合う\n"
    "                    二つの音の間 (E3-F3)\n"
    "  --diatonic-transpose CH=段数\n"
    "                    --scale の音階の中で段数だけ動かす (C:major で 2 なら C3→E3)\n"
    "  --snap CH[=up]    音階の外の音を最も近い音階の音に合わせる (真ん中の音は下へ、\n"
    "                    up なら上へ)。変換のオプションは傾き、基準、独自のシフト表を書く\n"
    "  --running-status  ランニングステータス (ステータスバイトの省略) を読む\n"
    "  --print-settings  今の設定 (--settings とオプションの後) を設定ファイルの形で\n"
    "                    標準出力に書き、何も変換しない\n"
    "  --force           出力ファイルがあれば確認せずに上書きする\n"
    "  --out-dir DIR     入力ファイルをそれぞれ同じ名前で DIR に変換する (一括変換)\n"
    "  -j N              一括変換で N 個のファイルを同時に変換する (既定 1)\n"
    "  --report          変換のログの後に、チャンネルごとのレポート (ノートの数、変更、\n"
    "                    0〜127 への制限、ミュート、衝突、入力の重なり) を表示する\n"
    "  --report-format=json\n"
    "                    レポートを JSON で表示する (標準出力は JSON だけ。一括では 1 行に\n"
    "                    1 ファイル)。--report-format=text は --report と同じ\n"
    "  --dry-run         ファイルを書かずにレポートだけを表示する (出力ファイルは指定しない。\n"
    "                    入力ファイルを並べると一括で。--out-dir とは使えない)\n"
    "  --help            この説明を表示する\n"
    "  --version         バージョンを表示する\n"
    "\n"
    "例: varnel-convert --slope 1=-1 --base 1=62 in.mid out.mid\n"
    "    (Ch1 のメロディーを D3 (62) を軸に反転する。音名は設定の NOTE 表と同じく 60 = C3)\n"
    "\n"
    "    varnel-convert --slope 1=-1 --out-dir inverted/ songs/*.mid\n"
    "\n"
    "    varnel-convert --dry-run --slope 1=0.5 in.mid\n"
    "    (Ch1 の音程を半分にしたとき、重なって鳴る音や 0〜127 に制限される音を確かめる)\n"
    "\n"
    "    varnel-convert --slope 1-9,11-16=-1 --base all=63.5 --print-settings > neg.json\n"
    "    varnel-convert --settings neg.json --mute 10 in.mid out.mid\n"
    "    (ドラムの Ch10 以外を C のネガティブハーモニーにする設定ファイルを作り、その\n"
    "    設定に Ch10 のミュートを加えて変換する)\n"
    "\n"
    "終了コード: 0 成功、1 変換が止まった (一括変換では一つでも。--dry-run ではファイルが\n"
    "最後まで読めなかった)、2 設定や設定ファイル、コマンドラインの誤り\n");

// One channel number, 1 to 16, as the channel index 0 to 15.
std::optional<int> ChannelNumber(std::string_view text) {
  int channel = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
  // The end test refuses trailing text: "3x" reads as 3 but stops before the x. Empty text and a
  // number too big for an int come back as errors, and "-1" parses but falls below 1.
  if (error != std::errc() || end != text.data() + text.size() || channel < 1 || channel > kChannelCount) {
    return std::nullopt;
  }
  return channel - 1;
}

int ParseJobCount(std::string_view text) {
  int jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 64) {
    throw UsageError("-j: 1 から 64 の数で指定してください: " + std::string(text));
  }
  return jobs;
}

// The pitch class a shift option names.
int ShiftPitchClass(std::string_view text, std::string_view option) {
  const std::optional<int> pitchClass = ParsePitchClass(text);
  if (!pitchClass) {
    throw UsageError(std::string(option) + ": 音名は C C# D D# E F F# G G# A A# B のどれかです: " + std::string(text));
  }
  return *pitchClass;
}

// Splits "KEY=TEXT" at the first '='.
std::pair<std::string_view, std::string> SplitAssignment(std::string_view argument, std::string_view option) {
  // Splitting at the first '=' leaves later ones in the value. An empty key passes here and is
  // refused by ParseChannels. The key is a view into `argument` and must not outlive it, while the
  // value is a copy.
  const size_t equals = argument.find('=');
  if (equals == std::string_view::npos) {
    throw UsageError(std::string(option) + " には KEY=値 の形で指定してください: " + std::string(argument));
  }
  return {argument.substr(0, equals), std::string(argument.substr(equals + 1))};
}

using SettingOption = SettingsOptions::Given;

// "LOW-HIGH" of --range: two notes 0 to 127, the low one first.
std::pair<uint8_t, uint8_t> ParseRange(std::string_view text) {
  // The first '-' separates the two numbers: "36-84" gives 36 and 84. A negative low cannot get
  // through, because "-5-10" has its dash at 0 and leaves nothing to parse before it.
  const size_t dash = text.find('-');
  int low = -1;
  int high = -1;
  if (dash != std::string_view::npos) {
    const auto first = std::from_chars(text.data(), text.data() + dash, low);
    const auto second = std::from_chars(text.data() + dash + 1, text.data() + text.size(), high);
    if (first.ec != std::errc() || first.ptr != text.data() + dash || second.ec != std::errc() ||
        second.ptr != text.data() + text.size()) {
      low = high = -1;
    }
  }
  // Text without a '-', or with a number that did not parse to its end, arrives here with both at
  // -1. What passes lies within 0 to 127, so the uint8_t casts below lose nothing.
  if (low < 0 || high > 127 || low > high) {
    throw UsageError("--range: 音域は 0 から 127 の 下限-上限 (下限が上限以下) で指定してください: " + std::string(text));
  }
  return {static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
}

// The word of a choice option, as its enumeration.
template <typename Choice, size_t kCount>
Choice ParseChoice(std::string_view text, std::string_view option, const ChoiceWords<Choice, kCount>& words) {
  const std::optional<Choice> choice = ChoiceOfWord(words, text);
  if (!choice) {
    throw UsageError(std::string(option) + ": " + JoinedWords(words, "、") + " のどれかで指定してください: " +
                     std::string(text));
  }
  return *choice;
}

// The channels a repair option names, and what it sets on each.
void ApplyRepairOption(SettingsFields& fields, const SettingOption& given) {
  const std::string_view option = given.option;
  // --keep-register takes bare channels with no '=', so it has to be handled before
  // SplitAssignment, which would refuse it.
  if (option == "--keep-register") {
    for (int ch : ParseChannels(given.value, option)) fields.repairs[ch].keepRegister = true;
    return;
  }
  auto [key, text] = SplitAssignment(given.value, option);
  // Channels and value are both parsed before the loops below write, so a refused option leaves
  // the fields as they were.
  const std::vector<int> channels = ParseChannels(key, option);
  if (option == "--range") {
    const auto [low, high] = ParseRange(text);
    for (int ch : channels) {
      fields.repairs[ch].low = low;
      fields.repairs[ch].high = high;
    }
  } else if (option == "--out-of-range") {
    const auto choice = ParseChoice(text, option, kOutOfRangeWords);
    for (int ch : channels) fields.repairs[ch].outOfRange = choice;
  } else {
    // What remains is --collisions. ApplySettingOption sends four options here, and another one
    // added to its list would land in this branch.
    const auto choice = ParseChoice(text, option, kCollisionWords);
    for (int ch : channels) fields.repairs[ch].collisions = choice;
  }
}


// "CHANNELS:NOTE=N" of --channel-shift: each channel named gets a table of
// its own (all 0 until set) with N for NOTE.
void ApplyChannelShift(SettingsFields& fields, const SettingOption& given,
                       std::array<std::string_view, kChannelCount>& lineSetBy) {
  // "1,3:F#=-1" splits at the ':' into the channels "1,3" and the assignment "F#=-1", which sets
  // F# to -1 on channel indexes 0 and 2.
  const size_t colon = given.value.find(':');
  if (colon == std::string::npos) {
    throw UsageError("--channel-shift には CH:音名=値 の形で指定してください: " + given.value);
  }
  auto [name, text] = SplitAssignment(std::string_view(given.value).substr(colon + 1), given.option);
  const int pitchClass = ShiftPitchClass(name, given.option);
  int32_t shift = 0;
  try {
    shift = StrToInt(text);
  } catch (const ConversionError&) {
    throw UsageError("--channel-shift: シフト量は 32 ビットの整数で指定してください: " + text);
  }
  for (int ch : ParseChannels(std::string_view(given.value).substr(0, colon), given.option)) {
    // A table that is already there, from the settings file or an earlier --channel-shift, is
    // kept, so repeated options fill in one table: 1:C=2 then 1:E=-1 leaves both shifts on Ch1.
    if (!fields.channelShifts[ch]) fields.channelShifts[ch] = PitchShifts{};
    (*fields.channelShifts[ch])[pitchClass] = shift;
    // The stored view stays valid because Take points `option` at a string literal in
    // kSettingsOptionNames.
    lineSetBy[ch] = given.option;
  }
}

// Where an option's value goes in the settings fields; `lineSetBy` keeps,
// per channel, the last option that set its slope, base or own table.
void ApplySettingOption(SettingsFields& fields, const SettingOption& given,
                        std::array<std::string_view, kChannelCount>& lineSetBy) {
  const std::string_view option = given.option;
  if (option == "--running-status") {
    fields.readRunningStatus = true;
  } else if (option == "--mute") {
    for (int ch : ParseChannels(given.value, option)) fields.Mute(ch) = true;
  } else if (option == "--shift-on") {
    for (int ch : ParseChannels(given.value, option)) fields.ShiftOn(ch) = true;
  } else if (option == "--shift") {
    auto [key, text] = SplitAssignment(given.value, option);
    fields.ShiftText(ShiftPitchClass(key, option)) = std::move(text);
  } else if (option == "--range" || option == "--out-of-range" || option == "--keep-register" ||
             option == "--collisions") {
    ApplyRepairOption(fields, given);
  } else if (option == "--channel-shift") {
    ApplyChannelShift(fields, given, lineSetBy);
  } else {
    // --slope and --base are left for this branch. A new settings option that ScaleOptions does
    // not take needs a branch of its own above, or it would be written as a base.
    auto [key, text] = SplitAssignment(given.value, option);
    const bool slope = option == "--slope";
    for (int ch : ParseChannels(key, option)) {
      (slope ? fields.SlopeText(ch) : fields.BaseText(ch)) = text;
      lineSetBy[ch] = option;
    }
  }
}

// The fields of the settings file `path`, with its skipped keys as warnings.
SettingsFields LoadSettingsFile(const std::string& path, std::vector<std::string>& warnings) {
  const SettingsReadOutcome outcome = ReadSettingsFile(path);
  if (outcome.problem) throw SettingsFileRefused(SettingsProblemMessage(*outcome.problem, path));
  for (const SettingsKey& key : outcome.settings.skippedKeys) warnings.push_back(SkippedKeyMessage(key, path));
  return outcome.settings.fields;
}

// Printing the settings converts nothing, so it takes no files.
CommandLine PrintSettings(CommandLine line, const std::vector<std::string>& files) {
  if (!files.empty() || !line.outDir.empty() || line.dryRun) {
    throw UsageError("--print-settings は設定を表示するだけなので、入力ファイル、--out-dir、--dry-run とは使えません");
  }
  return line;
}

ReportFormat ParseReportFormat(std::string_view text) {
  if (text == "json") return ReportFormat::kJson;
  if (text == "text") return ReportFormat::kText;
  throw UsageError("--report-format: text か json で指定してください: " + std::string(text));
}

// A dry run prints the report of each input and writes nothing, so it takes
// no output file and no output folder.
CommandLine DryRun(CommandLine line, const std::vector<std::string>& files) {
  if (!line.outDir.empty()) {
    throw UsageError("--dry-run はファイルを書かないので --out-dir とは使えません");
  }
  if (files.empty()) throw UsageError("レポートする入力ファイルを指定してください");
  // A dry run without --report still needs something to print, so text is the fallback; a JSON
  // format already chosen stays.
  if (line.report == ReportFormat::kNone) line.report = ReportFormat::kText;
  // One file goes to `input` and leaves `inputs` empty, which makes IsBatch false; two or more go
  // to `inputs` and make it a batch.
  if (files.size() == 1) {
    line.input = files[0];
  } else {
    line.inputs = files;
  }
  return line;
}

}  // namespace

// The result holds channel indexes, repeats included: "1,3,5-8" gives 0, 2, 4, 5, 6, 7 and "2,1-2"
// gives 1, 0, 1. The setters in this file write the same value again for a repeated channel, so a
// repeat changes nothing there.
std::vector<int> ParseChannels(std::string_view text, std::string_view option) {
  std::vector<int> channels;
  if (text == "all") {
    for (int ch = 0; ch < kChannelCount; ++ch) channels.push_back(ch);
    return channels;
  }
  const auto refuse = [&] {
    return UsageError(std::string(option) +
                      ": チャンネルは 1 から 16 の番号、1,3,5-8 のような並びか all で指定してください: " +
                      std::string(text));
  };
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    // Without a further comma the count is npos, which takes the rest of the text. Two commas in a
    // row, or one at either end, give an empty item that ChannelNumber refuses.
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const size_t dash = item.find('-');
    const std::optional<int> first = ChannelNumber(item.substr(0, dash));
    // A single number is a range of one. The first '-' divides the item, so "5-" leaves an empty
    // end and "1-3-5" leaves "3-5"; both are refused, as is the backward "8-5".
    const std::optional<int> last = dash == std::string_view::npos ? first : ChannelNumber(item.substr(dash + 1));
    if (!first || !last || *first > *last) throw refuse();
    for (int ch = *first; ch <= *last; ++ch) channels.push_back(ch);
    if (comma == std::string_view::npos) return channels;
    start = comma + 1;
  }
}

CArguments::CArguments(const char* program, const std::vector<std::string>& arguments) : copies_(arguments) {
  // The program's name goes in before any pointer is taken, since the insertion shifts the
  // strings. From then on copies_ must not change, or pointers_ would dangle.
  copies_.insert(copies_.begin(), program);
  for (std::string& argument : copies_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
}

int CArguments::NextOption(const char* shortOptions, const option* longOptions) {
  if (!started_) {
    // Setting optind to 0, not 1, makes glibc's getopt_long drop the state of an earlier scan,
    // including a position inside a group of short options. It happens once per object, as doing
    // it on a later call would start the scan again.
    optind = 0;
    opterr = 0;
    started_ = true;
  }
  return getopt_long(static_cast<int>(copies_.size()), pointers_.data(), shortOptions, longOptions, nullptr);
}

void CArguments::Refuse(int code) const {
  // When getopt_long refuses a long option it has already stepped past it, so the word is at
  // optind - 1. The lower bound of 1 keeps the program's name out of the message.
  const char* given = pointers_[static_cast<size_t>(std::max(1, optind - 1))];
  throw UsageError(std::string(code == ':' ? "値がありません: " : "使えないオプションです: ") + given);
}

std::vector<std::string> CArguments::Operands() const {
  // Meaningful once NextOption has returned -1: until then getopt_long may still be moving
  // operands back, and optind does not yet mark the first of them. The last pointer is the closing
  // null and is left out.
  return {pointers_.begin() + std::min(optind, static_cast<int>(copies_.size())), pointers_.end() - 1};
}

const std::string& UsageText() { return kUsageText; }

namespace {

// The settings options, named with their dashes as messages give them; each
// one's code for getopt_long is its place in the table after
// kFirstSettingsCode.
struct SettingsOptionName {
  std::string_view dashed;
  int hasArgument;
};
constexpr SettingsOptionName kSettingsOptionNames[] = {
    {"--settings", required_argument},      {"--slope", required_argument},
    {"--base", required_argument},          {"--shift", required_argument},
    {"--mute", required_argument},          {"--shift-on", required_argument},
    {"--running-status", no_argument},      {"--range", required_argument},
    {"--out-of-range", required_argument},  {"--keep-register", required_argument},
    {"--collisions", required_argument},    {"--channel-shift", required_argument},
    {"--scale", required_argument},         {"--to-scale", required_argument},
    {"--diatonic-invert", required_argument}, {"--diatonic-transpose", required_argument},
    {"--snap", required_argument}};
// Codes from 256 lie above those of single characters, so a settings option cannot be confused
// with 'f', 'h' or 'j', or with the '?' and ':' that getopt_long returns for errors.
constexpr int kFirstSettingsCode = 256;
constexpr int kSettingsOptionCount = static_cast<int>(std::size(kSettingsOptionNames));
// With 17 entries the codes run from 256 to 272. The assertion stops the build if the table grows
// into the codes that the programs give their own options.
static_assert(kFirstSettingsCode + kSettingsOptionCount <= SettingsOptions::kFirstFreeCode);

}  // namespace

std::span<const option> SettingsOptions::Table() {
  // Built once and kept, so the span handed out stays valid, and the separate calls for begin()
  // and end() in the parsers give iterators into the same vector.
  static const std::vector<option> table = [] {
    std::vector<option> options;
    for (int i = 0; i < kSettingsOptionCount; ++i) {
      const SettingsOptionName& name = kSettingsOptionNames[i];
      // Skips the two dashes: "--slope" becomes "slope", at place 1, with code 257. getopt_long
      // reads the name up to a terminating null, so `dashed` has to view a string literal.
      options.push_back({name.dashed.data() + 2, name.hasArgument, nullptr, kFirstSettingsCode + i});
    }
    return options;
  }();
  return table;
}

bool SettingsOptions::Take(int code, const char* value) {
  if (code < kFirstSettingsCode || code >= kFirstSettingsCode + kSettingsOptionCount) return false;
  const std::string_view option = kSettingsOptionNames[code - kFirstSettingsCode].dashed;
  if (option == "--settings") {
    // An empty name is refused below, so a non-empty settingsFile_ is proof that --settings came
    // before.
    if (!settingsFile_.empty()) throw UsageError("--settings は一つだけ指定できます");
    settingsFile_ = value;
    if (settingsFile_.empty()) throw UsageError("--settings: 設定ファイルを指定してください");
    return true;
  }
  // getopt_long leaves optarg null for an option without a value, here --running-status, and a
  // std::string cannot be made from null.
  given_.push_back({option, value != nullptr ? value : ""});
  return true;
}

SettingsFields SettingsOptions::Fields(std::vector<std::string>& warnings) const {
  // The file's fields replace the defaults as a whole before the other options are applied, so
  // --settings acts first wherever it stands on the command line.
  SettingsFields fields = SettingsFields::Defaults();
  if (!settingsFile_.empty()) fields = LoadSettingsFile(settingsFile_, warnings);
  // The scale options act last: a transform needs the scale the settings
  // file or --scale declares, and writes over the line it finds.
  std::array<std::string_view, kChannelCount> lineSetBy{};
  ScaleOptions scaleOptions;
  // Later options overwrite earlier ones: --slope all=-1 followed by --slope 10=1 gives Ch10 a
  // slope of 1 and the other channels -1. Scale options are collected here and not yet applied.
  for (const SettingOption& given : given_) {
    if (ScaleOptions::Takes(given.option)) {
      scaleOptions.Take(given.option, given.value);
    } else {
      ApplySettingOption(fields, given, lineSetBy);
    }
  }
  // lineSetBy is complete only after the loop. Its entry is still empty for a channel whose slope,
  // base or own table was not set by an option, even if the settings file set them.
  scaleOptions.Apply(fields, lineSetBy);
  return fields;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  enum : int { kOutDir = SettingsOptions::kFirstFreeCode, kVersion, kReport, kReportFormat, kDryRun, kPrintSettings };
  static const std::vector<option> kOptions = [] {
    std::vector<option> options(SettingsOptions::Table().begin(), SettingsOptions::Table().end());
    // The zero entry closes the table for getopt_long, so it has to stay last. The long forms of
    // -f, -h and -j return the same letters as the short ones and share their branches.
    options.insert(options.end(), {
        {"force", no_argument, nullptr, 'f'},           {"help", no_argument, nullptr, 'h'},
        {"out-dir", required_argument, nullptr, kOutDir}, {"jobs", required_argument, nullptr, 'j'},
        {"version", no_argument, nullptr, kVersion},     {"report", no_argument, nullptr, kReport},
        {"report-format", required_argument, nullptr, kReportFormat}, {"dry-run", no_argument, nullptr, kDryRun},
        {"print-settings", no_argument, nullptr, kPrintSettings}, {nullptr, 0, nullptr, 0}});
    return options;
  }();

  CArguments argv("varnel-convert", arguments);

  CommandLine line;
  SettingsOptions settings;
  // The leading ':' makes getopt_long return ':' for a missing value and '?' for an unknown
  // option, which Refuse tells apart; "j:" means that -j takes a value.
  for (int code; (code = argv.NextOption(":fhj:", kOptions.data())) != -1;) {
    if (settings.Take(code, optarg)) continue;
    if (code == 'f') {
      line.force = true;
    } else if (code == 'h') {
      line.help = true;
    } else if (code == kVersion) {
      line.version = true;
    } else if (code == kPrintSettings) {
      line.printSettings = true;
    } else if (code == kOutDir) {
      line.outDir = optarg;
      // An empty outDir stands for no --out-dir in the code below, so an empty value must not get
      // through.
      if (line.outDir.empty()) throw UsageError("--out-dir: フォルダーを指定してください");
    } else if (code == 'j') {
      line.jobs = ParseJobCount(optarg);
    } else if (code == kReport) {
      // --report does not undo --report-format=json, whichever comes first; of two --report-format
      // options the last one holds.
      if (line.report == ReportFormat::kNone) line.report = ReportFormat::kText;
    } else if (code == kReportFormat) {
      line.report = ParseReportFormat(optarg);
    } else if (code == kDryRun) {
      line.dryRun = true;
    } else {
      argv.Refuse(code);
    }
  }
  line.settingsFile = settings.SettingsFile();
  // Help and version return before the settings are applied, so an unreadable settings file or a
  // bad channel number does not keep them from working. An unknown option or a bad -j has already
  // raised its error in the loop.
  if (line.help || line.version) return line;
  line.fields = settings.Fields(line.settingsWarnings);
  const std::vector<std::string> files = argv.Operands();
  // This test comes before the dry run's, so PrintSettings is the one to refuse the two together.
  if (line.printSettings) return PrintSettings(std::move(line), files);
  if (line.dryRun) return DryRun(std::move(line), files);
  if (!line.outDir.empty()) {
    if (files.empty()) throw UsageError("変換する入力ファイルを指定してください");
    line.inputs = files;
    return line;
  }
  if (files.size() != 2) throw UsageError("入力ファイルと出力ファイルを一つずつ指定してください");
  line.input = files[0];
  line.output = files[1];
  return line;
}

}  // namespace varnel::cli
