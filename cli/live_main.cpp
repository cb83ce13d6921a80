// varnel-live: live play through the note rule without a desktop, a JACK
// client between a keyboard and a synthesizer.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/LiveCommandLine.h"
#include "engine/LiveMap.h"
#include "engine/NumberText.h"
#include "live/JackLive.h"
#include "live/LiveMessages.h"

namespace {

using varnel::LiveRules;
using varnel::TChannelSettings;
using varnel::cli::LiveCommandLine;
using varnel::live::JackLive;

void Say(const std::string& text) { std::fprintf(stderr, "varnel-live: %s\n", text.c_str()); }

// The command line and the settings it gives, or nothing when they cannot
// be had (said here): exit status 2 at the start; on SIGHUP the settings in
// force stay.
struct Reading {
  LiveCommandLine line;
  TChannelSettings settings;
};
std::optional<Reading> ReadCommandLine(const std::vector<std::string>& arguments) {
  try {
    Reading reading{.line = varnel::cli::ParseLiveCommandLine(arguments), .settings = {}};
    for (const std::string& warning : reading.line.settingsWarnings) Say(warning);
    reading.settings = varnel::ReadSettings(reading.line.fields);
    return reading;
  } catch (const varnel::cli::UsageError& error) {
    Say(std::string(error.what()) + "\n詳しくは varnel-live --help");
  } catch (const varnel::cli::SettingsFileRefused& error) {
    Say(error.what());
  } catch (const varnel::ConversionError& error) {
    Say(error.what());
  }
  return std::nullopt;
}

// Says once, for as long as the program runs, that the register is not kept.
class KeepRegisterNote {
 public:
  void For(const LiveRules& rules) {
    if (!rules.KeepRegisterAsked() || said_) return;
    Say(varnel::text::kKeepRegisterNotLive);
    said_ = true;
  }

 private:
  bool said_ = false;
};

std::string ServerShown(const std::string& server) {
  return server.empty() ? std::string("既定の JACK サーバー") : "JACK サーバー「" + server + "」";
}

// Connects the ports the command line names; false at the first that
// cannot be (said here).
bool ConnectPorts(const LiveCommandLine& line, JackLive& live) {
  for (const std::string& port : line.connectIn) {
    if (live.ConnectInput(port)) continue;
    Say("ポート " + port + " を " + live.InputPortName() +
        " につなげません (MIDI の出力ポートの名前を jack_lsp -t で確かめてください)");
    return false;
  }
  for (const std::string& port : line.connectOut) {
    if (live.ConnectOutput(port)) continue;
    Say(live.OutputPortName() + " をポート " + port +
        " につなげません (MIDI の入力ポートの名前を jack_lsp -t で確かめてください)");
    return false;
  }
  return true;
}

// SIGHUP: the command line read again, the settings file with it; the new
// settings are in force once the process thread has taken them.
void Reload(const std::vector<std::string>& arguments, JackLive* live, TChannelSettings& settings,
            KeepRegisterNote& keepRegister) {
  const std::optional<Reading> reread = ReadCommandLine(arguments);
  if (!reread) {
    Say("設定を読み直せませんでした。今の設定のまま続けます");
    return;
  }
  settings = reread->settings;
  auto rules = std::make_unique<const LiveRules>(settings);
  keepRegister.For(*rules);
  if (live == nullptr) {
    Say("設定を読み直しました (JACK サーバーに再び接続したときから使います)");
    return;
  }
  live->Offer(std::move(rules));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!live->SettingsTaken() && !live->ServerLost() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Say(live->SettingsTaken() ? "設定を読み直して切り替えました" : "設定を読み直しました (次のサイクルから使います)");
}

void SayCounters(const varnel::live::LiveCounters& counters) {
  Say("サイクル " + std::to_string(counters.cycles) + "、入力 " + std::to_string(counters.eventsIn) + " 件、出力 " +
      std::to_string(counters.eventsOut) + " 件、出力に入りきらなかったもの " + std::to_string(counters.eventsDropped) +
      " 件、xrun " + std::to_string(counters.xruns) + " 回");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // The signals are waited for rather than handled: blocked here, before
  // JACK starts its threads (which inherit the mask), and taken one at a
  // time by the loop below, so that nothing runs inside a signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::optional<Reading> reading = ReadCommandLine(arguments);
  if (!reading) return 2;
  const LiveCommandLine& line = reading->line;
  if (line.help || line.version) {
    std::fputs(line.help ? varnel::cli::LiveUsageText().c_str() : "varnel-live " VARNEL_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  TChannelSettings& settings = reading->settings;
  auto rules = std::make_unique<const LiveRules>(settings);
  KeepRegisterNote keepRegister;
  keepRegister.For(*rules);

  varnel::live::OpenProblem problem{};
  std::unique_ptr<JackLive> live = JackLive::Open(line.server, std::move(rules), problem);
  if (!live) {
    if (problem == varnel::live::OpenProblem::kNoServer) {
      Say(std::string(varnel::text::kJackNoServer) + " (" + ServerShown(line.server) + ")\n" +
          varnel::text::JackNoServerHint("varnel-live"));
    } else {
      Say(varnel::text::kJackPortsRefused);
    }
    return 1;
  }
  if (!ConnectPorts(line, *live)) return 1;
  Say(ServerShown(line.server) + "に " + live->ClientName() + " として接続しました: " + live->InputPortName() +
      " → " + live->OutputPortName() + " (SIGINT か SIGTERM で終了、SIGHUP で設定を読み直す)");

  const timespec wait{.tv_sec = 0, .tv_nsec = 200'000'000};
  auto lastAttempt = std::chrono::steady_clock::now();
  while (true) {
    const int signal = sigtimedwait(&signals, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) break;
    if (signal == SIGHUP) Reload(arguments, live.get(), settings, keepRegister);
    if (live && live->ServerLost()) {
      SayCounters(live->Counters());
      live.reset();
      Say(std::string(varnel::text::kJackServerLost) + "。サーバーが戻るのを待ちます");
      lastAttempt = std::chrono::steady_clock::now();
    }
    // Without a server, another try each second.
    if (!live && std::chrono::steady_clock::now() - lastAttempt >= std::chrono::seconds(1)) {
      lastAttempt = std::chrono::steady_clock::now();
      live = JackLive::Open(line.server, std::make_unique<const LiveRules>(settings), problem);
      if (live) {
        ConnectPorts(line, *live);
        Say(ServerShown(line.server) + "に再び接続しました");
      }
    }
    if (live) live->Collect();
  }
  if (live) {
    if (!live->Stop(std::chrono::seconds(1))) Say("鳴っている音を止めるサイクルが来ないまま終わります");
    SayCounters(live->Counters());
    live.reset();
  }
  Say("終了しました");
  return 0;
}
