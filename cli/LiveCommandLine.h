// varnel-live's command line: the settings options of varnel-convert, and
// which JACK server and ports to use.
#pragma once

#include <string>
#include <vector>

#include "engine/ChannelSettings.h"

namespace varnel::cli {

struct LiveCommandLine {
  // The settings in force: the defaults, or the settings file's, with the
  // options' values over them.
  SettingsFields fields = SettingsFields::Defaults();
  // What the settings file had that the program skips, one message each.
  std::vector<std::string> settingsWarnings;
  // --server: empty for JACK's default server.
  std::string server;
  // --connect-in, --connect-out: ports to connect midi_in from and midi_out to.
  std::vector<std::string> connectIn;
  std::vector<std::string> connectOut;
  bool help = false;
  bool version = false;
};

// Reads the command line, the settings file first; raises UsageError or
// SettingsFileRefused (CommandLine.h). `arguments` leaves out the program's
// name.
LiveCommandLine ParseLiveCommandLine(const std::vector<std::string>& arguments);

// What --help prints.
const std::string& LiveUsageText();

}  // namespace varnel::cli
