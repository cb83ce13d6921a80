// The headless converter's command line.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ChannelSettings.h"

struct option;  // <getopt.h>

namespace varnel::cli {

// Whether and how the conversion report is printed.
enum class ReportFormat : uint8_t { kNone, kText, kJson };

struct CommandLine {
  // The settings in force: the defaults, or the settings file's, with the
  // options' values over them.
  SettingsFields fields = SettingsFields::Defaults();
  // --settings: the settings file read first; empty for none.
  std::string settingsFile;
  // What the settings file had that this program skips, one message each.
  std::vector<std::string> settingsWarnings;
  // --print-settings: print the settings in force as a settings file and
  // convert nothing.
  bool printSettings = false;
  bool force = false;
  bool help = false;
  bool version = false;
  std::string input;
  std::string output;
  // Batch conversion: every input goes into this folder under its own name.
  std::string outDir;
  // A batch's inputs: with --out-dir, or several with --dry-run.
  std::vector<std::string> inputs;
  int jobs = 1;
  ReportFormat report = ReportFormat::kNone;
  // Only the report, and no file written: one input, or a batch of them.
  bool dryRun = false;

  bool IsBatch() const { return !inputs.empty(); }
};

// A command line that cannot be followed; the text says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A settings file that --settings names and that cannot be read; the text
// says why.
class SettingsFileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line in the C form getopt_long reads: the program's name, the
// arguments, then a null. getopt_long moves the operands behind the options.
class CArguments {
 public:
  CArguments(const char* program, const std::vector<std::string>& arguments);
  CArguments(const CArguments&) = delete;
  CArguments& operator=(const CArguments&) = delete;

  // The next option's code from getopt_long, -1 after the last. The first
  // call starts getopt_long afresh, so that a parser can run more than once,
  // with its own messages off: errors are ours to word.
  int NextOption(const char* shortOptions, const option* longOptions);
  // Raises the UsageError for the option getopt_long has just refused:
  // unknown, or ':' for one without its value.
  [[noreturn]] void Refuse(int code) const;
  // The operands, which getopt_long has moved behind the options.
  std::vector<std::string> Operands() const;

 private:
  std::vector<std::string> copies_;
  std::vector<char*> pointers_;
  bool started_ = false;
};

// The options that set the settings, shared by the programs that take
// settings: --settings, and the per-channel options (--slope, --mute,
// --range, --scale...) applied over it in their order.
class SettingsOptions {
 public:
  // getopt_long's entries for these options, without the closing one. A
  // program's other options take codes from kFirstFreeCode on.
  static std::span<const option> Table();
  static constexpr int kFirstFreeCode = 512;

  // Takes an option getopt_long returned, with its value; false for any
  // other option. A second --settings, or an empty one, raises UsageError.
  bool Take(int code, const char* value);

  // --settings: the settings file read first; empty for none.
  const std::string& SettingsFile() const { return settingsFile_; }

  // The settings in force: the defaults, or the settings file's (what it
  // has that the programs skip goes to `warnings`, one message each), with
  // the options' values over them. Raises SettingsFileRefused for a file
  // that cannot be read, UsageError for an option's value.
  SettingsFields Fields(std::vector<std::string>& warnings) const;

  // A settings option as given, applied once the command line has been read.
  struct Given {
    std::string_view option;
    std::string value;
  };

 private:
  std::string settingsFile_;
  std::vector<Given> given_;
};

// Reads the settings file of --settings, when one is named, before the
// settings options are applied over it.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The channels (0 to 15) that "3", a list with ranges "1,3,5-8", or "all"
// names, in the order given; UsageError naming `option` otherwise.
std::vector<int> ParseChannels(std::string_view text, std::string_view option);

// What --help prints.
const std::string& UsageText();

}  // namespace varnel::cli
