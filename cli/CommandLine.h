// The headless converter's command line.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ChannelSettings.h"

namespace varnel::cli {

struct CommandLine {
  SettingsFields fields = SettingsFields::Defaults();
  bool force = false;
  bool help = false;
  bool version = false;
  std::string input;
  std::string output;
  // Batch conversion: every input goes into this folder under its own name.
  std::string outDir;
  std::vector<std::string> inputs;
  int jobs = 1;

  bool IsBatch() const { return !outDir.empty(); }
};

// A command line that cannot be followed; the text says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

extern const char* const kUsage;

}  // namespace varnel::cli
