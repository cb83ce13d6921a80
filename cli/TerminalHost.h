// The conversion's user side for a terminal: the log goes to standard
// output, and the output file is the one named on the command line. What
// ended a conversion is printed from the returned value, to standard error.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/FileStop.h"
#include "engine/ConvertFile.h"

namespace varnel::cli {

// Thrown by Confirm when an existing output may only be overwritten after a
// question, and there is no terminal to put it to.
struct NoOneToAsk {};

class TerminalHost : public ConvertHost {
 public:
  // The log goes to `out`. The overwrite question goes to `err` and its
  // answer comes from `answers` when that is a terminal; without `answers`
  // nobody is asked and `err` is not used.
  TerminalHost(std::string input, std::string output, SettingsFields fields, bool force, std::FILE* answers,
               std::FILE* out, std::FILE* err);

  void LogClear() override {}
  void LogAppend(const std::string& line) override;
  std::optional<std::string> ChooseOutputFile() override;
  bool Confirm(const std::string& text, const std::string& caption) override;
  std::string InputFileName() override { return input_; }
  SettingsFields Settings() override { return fields_; }

 private:
  std::string input_;
  std::string output_;
  SettingsFields fields_;
  bool force_;
  std::FILE* answers_;
  std::FILE* out_;
  std::FILE* err_;
  bool outputOffered_ = false;
};

// Runs one conversion; nothing when it converted, otherwise why not. Raises
// ConversionError when a settings field does not hold a number.
std::optional<FileStop> Convert(TerminalHost& host);

// Runs one conversion, prints why it stopped (with a hint where one helps)
// to `err` after the log on `out`, and returns the exit status: 0 done, 1
// stopped, 2 a settings field that is not a number.
int RunConversion(TerminalHost& host, std::FILE* out, std::FILE* err);

}  // namespace varnel::cli
