// The conversion's user side for a terminal: the log goes to standard
// output, messages to standard error, and the output file is the one named
// on the command line.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "engine/ConvertFile.h"

namespace varnel::cli {

inline constexpr const char* kOutputExists = "出力ファイルが既にあります。上書きするには --force を付けてください";
inline constexpr const char* kRunningStatusHint =
    "ヒント: --running-status を付けるとランニングステータスを使うファイルも変換できます";
inline constexpr const char* kOverwriteDeclined = "上書きしないので変換をやめました";

// The user declined to overwrite the output, or could not be asked.
class OutputDeclined : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TerminalHost : public ConvertHost {
 public:
  TerminalHost(std::string input, std::string output, SettingsFields fields, bool force, std::FILE* answers,
               std::FILE* out, std::FILE* err);

  void LogClear() override {}
  void LogAppend(const std::string& line) override;
  void Message(const std::string& text) override;
  void AskSaveFile() override;
  std::string SaveFileName() override { return output_; }
  bool Confirm(const std::string& text, const std::string& caption) override;
  bool FileExists(const std::string& path) override;
  void Status(const std::string&) override {}
  std::string InputFileName() override { return input_; }
  SettingsFields Settings() override { return fields_; }

  bool MessageShown() const { return messageShown_; }

 private:
  std::string input_;
  std::string output_;
  SettingsFields fields_;
  bool force_;
  std::FILE* answers_;
  std::FILE* out_;
  std::FILE* err_;
  bool saveAsked_ = false;
  bool messageShown_ = false;
};

// Runs one conversion and returns the exit status: 0 done, 1 stopped with a
// message, 2 a settings field that is not a number.
int RunConversion(TerminalHost& host, std::FILE* err);

}  // namespace varnel::cli
