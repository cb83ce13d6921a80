#include "cli/TerminalHost.h"

#include <unistd.h>

#include <variant>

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

// The command line names one output file; there is no other name to offer
// once the user has declined to overwrite it.
std::optional<std::string> TerminalHost::ChooseOutputFile() {
  if (outputOffered_) return std::nullopt;
  outputOffered_ = true;
  return output_;
}

bool TerminalHost::Confirm(const std::string& text, const std::string&) {
  if (force_) return true;
  if (answers_ == nullptr || !::isatty(::fileno(answers_))) throw NoOneToAsk{};
  std::fflush(out_);
  std::fprintf(err_, "%s [y/N] ", text.c_str());
  std::fflush(err_);
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, answers_) == nullptr) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

namespace {

// `convert` runs the conversion and returns its outcome.
template <typename Conversion>
std::optional<FileStop> StopOf(Conversion&& convert) {
  try {
    const ConversionOutcome outcome = convert();
    if (outcome.cancelled) return Refusal::kOverwriteDeclined;
    if (outcome.stop) return *outcome.stop;
    return std::nullopt;
  } catch (const NoOneToAsk&) {
    return Refusal::kOutputExists;
  }
}

}  // namespace

std::optional<FileStop> Convert(TerminalHost& host) {
  return StopOf([&] { return ConvertFile(host); });
}

int RunConversion(TerminalHost& host, std::FILE* out, std::FILE* err) {
  std::optional<FileStop> stop;
  try {
    stop = Convert(host);
  } catch (const ConversionError& error) {
    std::fprintf(err, "%s\n", error.what());
    return 2;
  }
  if (!stop) return 0;
  // A stop of the conversion follows the log lines that led to it: written
  // out first, they keep that order where both streams go to one place.
  if (std::holds_alternative<StopReason>(*stop)) std::fflush(out);
  std::fprintf(err, "%s\n", FileStopText(*stop));
  if (NeedsRunningStatusHint(*stop, host.Settings().readRunningStatus)) std::fprintf(err, "%s\n", kRunningStatusHint);
  return 1;
}

}  // namespace varnel::cli
