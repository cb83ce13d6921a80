#include "cli/TerminalHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/Messages.h"
#include "engine/NumberText.h"

namespace varnel::cli {

TerminalHost::TerminalHost(std::string input, std::string output, SettingsFields fields, bool force,
                           std::FILE* answers, std::FILE* out, std::FILE* err)
    : input_(std::move(input)),
      output_(std::move(output)),
      fields_(std::move(fields)),
      force_(force),
      answers_(answers),
      out_(out),
      err_(err) {}

void TerminalHost::LogAppend(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
}

void TerminalHost::Message(const std::string& text) {
  std::fflush(out_);  // keep the log and the message in the order they happened
  std::fputs(text.c_str(), err_);
  std::fputc('\n', err_);
  if (text == text::kRunningStatus && !fields_.readRunningStatus) std::fprintf(err_, "%s\n", kRunningStatusHint);
  messageShown_ = true;
}

// The command line names one output file; there is no other name to offer
// once the user has declined to overwrite it.
void TerminalHost::AskSaveFile() {
  if (saveAsked_) throw OutputDeclined(kOverwriteDeclined);
  saveAsked_ = true;
}

bool TerminalHost::Confirm(const std::string& text, const std::string&) {
  if (force_) return true;
  if (answers_ == nullptr || !::isatty(::fileno(answers_))) {
    throw OutputDeclined(kOutputExists);
  }
  std::fflush(out_);
  std::fprintf(err_, "%s [y/N] ", text.c_str());
  std::fflush(err_);
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, answers_) == nullptr) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

bool TerminalHost::FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

int RunConversion(TerminalHost& host, std::FILE* err) {
  try {
    ConvertFile(host);
  } catch (const ConversionError& error) {
    std::fprintf(err, "%s\n", error.what());
    return 2;
  } catch (const OutputDeclined& declined) {
    std::fprintf(err, "%s\n", declined.what());
    return 1;
  }
  return host.MessageShown() ? 1 : 0;
}

}  // namespace varnel::cli
