/*
 * Reads varnel-live's arguments with the same CArguments and SettingsOptions that ParseCommandLine
 * uses. The loop over getopt_long records the settings options and fills in the server and port
 * names; help and version return right after it. Otherwise operands are refused first and the
 * settings are resolved last, which is when the settings file is read. Calling the parser again
 * with the same arguments therefore reads the file afresh.
 */
#include "cli/LiveCommandLine.h"

#include <getopt.h>

#include <algorithm>

#include "cli/CommandLine.h"

namespace varnel::cli {

namespace {

const std::string kLiveUsageText =
    "使い方: varnel-live [--settings FILE] [設定のオプション]... [--server NAME]\n"
    "                    [--connect-in PORT]... [--connect-out PORT]...\n"
    "\n"
    "JACK の MIDI 入力 varnel:midi_in に届く音を varnel-convert と同じ規則でチャンネルごとに\n"
    "写し、同じサイクルの同じ位置で MIDI 出力 varnel:midi_out に送ります。ノートオフは\n"
    "ノートオンを写した先の鍵に送ります (途中で設定が変わっても)。\n"
    "SIGINT (Ctrl+C) か SIGTERM で、鳴っている音をすべて止めてから終わります。\n"
    "SIGHUP で設定ファイルとオプションを読み直し、そのまま切り替えます。\n"
    "\n"
    "  --settings FILE   設定ファイル (JSON) を最初に読む。ほかの設定のオプションは\n"
    "                    その上で一つずつ値を変える\n"
    "  設定のオプション  --slope --base --shift --shift-on --mute --range --out-of-range\n"
    "                    --collisions --channel-shift --scale --to-scale --diatonic-invert\n"
    "                    --diatonic-transpose --snap は varnel-convert と同じ\n"
    "                    (varnel-convert --help)。--keep-register はライブでは働かない\n"
    "  --server NAME     JACK サーバー NAME に接続する (既定: JACK の既定のサーバー)\n"
    "  --connect-in PORT PORT (MIDI の出力ポート) を varnel:midi_in につなぐ。何度でも\n"
    "  --connect-out PORT\n"
    "                    varnel:midi_out を PORT (MIDI の入力ポート) につなぐ。何度でも\n"
    "  --help            この説明を表示する\n"
    "  --version         バージョンを表示する\n"
    "\n"
    "例: varnel-live --slope 1=-1 --base 1=62 --connect-in system:midi_capture_1 \\\n"
    "        --connect-out system:midi_playback_1\n"
    "    (キーボードで弾く Ch1 を D3 (62) を軸に反転して音源に送る)\n"
    "\n"
    "    pw-jack varnel-live --settings neg.json\n"
    "    (PipeWire の環境で。ポートは qpwgraph などでつなぐ)\n"
    "\n"
    "終了コード: 0 シグナルで終わった、1 JACK サーバーに接続できない、またはポートを\n"
    "つなげない、2 設定や設定ファイル、コマンドラインの誤り\n";

}  // namespace

const std::string& LiveUsageText() { return kLiveUsageText; }

LiveCommandLine ParseLiveCommandLine(const std::vector<std::string>& arguments) {
  enum : int { kServer = SettingsOptions::kFirstFreeCode, kConnectIn, kConnectOut, kVersion };
  static const std::vector<option> kOptions = [] {
    // The shared settings entries come first, then this program's own with codes from
    // kFirstFreeCode on, then the zero entry by which getopt_long finds the end.
    std::vector<option> options(SettingsOptions::Table().begin(), SettingsOptions::Table().end());
    options.insert(options.end(), {{"server", required_argument, nullptr, kServer},
                                   {"connect-in", required_argument, nullptr, kConnectIn},
                                   {"connect-out", required_argument, nullptr, kConnectOut},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, kVersion},
                                   {nullptr, 0, nullptr, 0}});
    return options;
  }();

  CArguments argv("varnel-live", arguments);

  LiveCommandLine line;
  SettingsOptions settings;
  // Both port options require a value, so the pointer is not null here, but the value can still be
  // empty. Refusing that leaves connectIn and connectOut with non-empty names in the order given.
  const auto port = [](const char* value, const char* option) {
    if (*value == '\0') throw UsageError(std::string(option) + ": ポートを指定してください");
    return std::string(value);
  };
  for (int code; (code = argv.NextOption(":h", kOptions.data())) != -1;) {
    if (settings.Take(code, optarg)) continue;
    if (code == 'h') {
      line.help = true;
    } else if (code == kVersion) {
      line.version = true;
    } else if (code == kServer) {
      line.server = optarg;
      // An empty name would be taken for JACK's default server, so it is refused.
      if (line.server.empty()) throw UsageError("--server: JACK サーバーの名前を指定してください");
    } else if (code == kConnectIn) {
      line.connectIn.push_back(port(optarg, "--connect-in"));
    } else if (code == kConnectOut) {
      line.connectOut.push_back(port(optarg, "--connect-out"));
    } else {
      // What gets here is '?' for an unknown option or ':' for one without its value; both end in
      // a UsageError.
      argv.Refuse(code);
    }
  }
  // Leaves before the operands and the settings are looked at, so --help works even when the
  // settings file cannot be read.
  if (line.help || line.version) return line;
  if (const std::vector<std::string> operands = argv.Operands(); !operands.empty()) {
    throw UsageError("ファイルは取りません: " + operands.front());
  }
  line.fields = settings.Fields(line.settingsWarnings);
  return line;
}

}  // namespace varnel::cli
