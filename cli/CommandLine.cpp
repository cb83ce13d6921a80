#include "cli/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

namespace varnel::cli {

const char* const kUsage =
    "使い方: varnel-convert [オプション]... 入力ファイル 出力ファイル\n"
    "        varnel-convert [オプション]... --out-dir フォルダー 入力ファイル...\n"
    "        varnel-convert [オプション]... --dry-run 入力ファイル...\n"
    "\n"
    "Standard MIDI File のノートをチャンネルごとに直線で写し、出力ファイルに書きます。\n"
    "ノートオン・ノートオフのノート番号とベロシティ以外のバイトはそのまま写します。\n"
    "\n"
    "  --slope CH=値     チャンネル CH (1〜16) の傾き (既定 1)\n"
    "  --base CH=値      チャンネル CH の基準ノート (既定 60)\n"
    "  --shift 音名=値   音名 (C C# D D# E F F# G G# A A# B) のシフト量 (既定 0)\n"
    "  --shift-on CH     チャンネル CH でシフトを有効にする\n"
    "  --mute CH         チャンネル CH のベロシティを 0 にする\n"
    "  --running-status  ランニングステータス (ステータスバイトの省略) を読む\n"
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
    "\n"
    "例: varnel-convert --slope 1=-1 --base 1=62 in.mid out.mid\n"
    "    (Ch1 のメロディーを D4 を軸に反転する)\n"
    "\n"
    "    varnel-convert --slope 1=-1 --out-dir inverted/ songs/*.mid\n"
    "\n"
    "    varnel-convert --dry-run --slope 1=0.5 in.mid\n"
    "    (Ch1 の音程を半分にしたとき、重なって鳴る音や 0〜127 に制限される音を確かめる)\n"
    "\n"
    "終了コード: 0 成功、1 変換が止まった (一括変換では一つでも。--dry-run ではファイルが\n"
    "最後まで読めなかった)、2 設定やコマンドラインの誤り\n";

namespace {

int ParseChannel(std::string_view text, std::string_view option) {
  int channel = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
  if (error != std::errc() || end != text.data() + text.size() || channel < 1 || channel > kChannelCount) {
    throw UsageError(std::string(option) + ": チャンネルは 1 から 16 で指定してください: " + std::string(text));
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

int ParsePitchClass(std::string_view text) {
  const auto found = std::find(kPitchClassNames.begin(), kPitchClassNames.end(), text);
  if (found == kPitchClassNames.end()) {
    throw UsageError("--shift: 音名は C C# D D# E F F# G G# A A# B のどれかです: " + std::string(text));
  }
  return static_cast<int>(found - kPitchClassNames.begin());
}

// Splits "KEY=TEXT" at the first '='.
std::pair<std::string_view, std::string> SplitAssignment(std::string_view argument, std::string_view option) {
  const size_t equals = argument.find('=');
  if (equals == std::string_view::npos) {
    throw UsageError(std::string(option) + " には KEY=値 の形で指定してください: " + std::string(argument));
  }
  return {argument.substr(0, equals), std::string(argument.substr(equals + 1))};
}

// Options that take a value: where the value goes in the settings fields.
void ApplyValueOption(CommandLine& line, std::string_view option, std::string_view value) {
  if (option == "--mute") {
    line.fields.checks[ParseChannel(value, option)] = true;
  } else if (option == "--shift-on") {
    line.fields.checks[SettingsFields::kFirstShiftOn + ParseChannel(value, option)] = true;
  } else {
    auto [key, text] = SplitAssignment(value, option);
    const int index = option == "--slope" ? ParseChannel(key, option)
                      : option == "--base" ? SettingsFields::kFirstBase + ParseChannel(key, option)
                                           : SettingsFields::kFirstShift + ParsePitchClass(key);
    line.fields.texts[index] = std::move(text);
  }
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
  if (line.report == ReportFormat::kNone) line.report = ReportFormat::kText;
  if (files.size() == 1) {
    line.input = files[0];
  } else {
    line.inputs = files;
  }
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  enum : int { kSlope = 256, kBase, kShift, kMute, kShiftOn, kOutDir, kRunningStatus, kReport, kReportFormat, kDryRun };
  static const option kOptions[] = {
      {"slope", required_argument, nullptr, kSlope}, {"base", required_argument, nullptr, kBase},
      {"shift", required_argument, nullptr, kShift}, {"mute", required_argument, nullptr, kMute},
      {"shift-on", required_argument, nullptr, kShiftOn}, {"force", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},           {"out-dir", required_argument, nullptr, kOutDir},
      {"jobs", required_argument, nullptr, 'j'},     {"running-status", no_argument, nullptr, kRunningStatus},
      {"report", no_argument, nullptr, kReport},     {"report-format", required_argument, nullptr, kReportFormat},
      {"dry-run", no_argument, nullptr, kDryRun},    {nullptr, 0, nullptr, 0}};
  static const std::map<int, std::string_view> kValueOptions = {
      {kSlope, "--slope"}, {kBase, "--base"}, {kShift, "--shift"}, {kMute, "--mute"}, {kShiftOn, "--shift-on"}};

  // getopt_long wants the C form of the arguments, with the program's name first.
  std::vector<std::string> copies = arguments;
  copies.insert(copies.begin(), "varnel-convert");
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  CommandLine line;
  optind = 0;  // start afresh, so the parser can be used more than once
  opterr = 0;  // errors are ours to word
  for (int code; (code = getopt_long(static_cast<int>(copies.size()), argv.data(), ":fhj:", kOptions, nullptr)) != -1;) {
    if (code == 'f') {
      line.force = true;
    } else if (code == 'h') {
      line.help = true;
    } else if (code == kRunningStatus) {
      line.fields.readRunningStatus = true;
    } else if (code == kOutDir) {
      line.outDir = optarg;
      if (line.outDir.empty()) throw UsageError("--out-dir: フォルダーを指定してください");
    } else if (code == 'j') {
      line.jobs = ParseJobCount(optarg);
    } else if (code == kReport) {
      if (line.report == ReportFormat::kNone) line.report = ReportFormat::kText;
    } else if (code == kReportFormat) {
      line.report = ParseReportFormat(optarg);
    } else if (code == kDryRun) {
      line.dryRun = true;
    } else if (const auto found = kValueOptions.find(code); found != kValueOptions.end()) {
      ApplyValueOption(line, found->second, optarg);
    } else {
      const char* given = argv[std::max(1, optind - 1)];
      throw UsageError(std::string(code == ':' ? "値がありません: " : "使えないオプションです: ") + given);
    }
  }
  if (line.help) return line;
  // getopt_long has moved the operands behind the options in argv.
  const std::vector<std::string> files(argv.begin() + optind, argv.end() - 1);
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
