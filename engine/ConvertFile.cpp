#include "engine/ConvertFile.h"

#include <sys/stat.h>

#include "engine/ByteStreams.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"
#include "engine/NoteClassifier.h"
#include "engine/QuickWalk.h"

namespace varnel {
namespace {

// Something other than a folder at `path` (links followed), which saving
// there would replace.
bool SavingWouldReplace(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// Shows the save dialog until the user picks a new name or agrees to
// overwrite an existing file; nothing when the dialog is cancelled.
std::optional<std::string> AskForOutputFile(ConvertHost& host) {
  for (;;) {
    std::optional<std::string> path = host.ChooseOutputFile();
    if (!path) return std::nullopt;
    if (!SavingWouldReplace(*path) || host.Confirm(text::kOverwriteQuestion, text::kOverwriteCaption)) return path;
  }
}

ConversionOutcome Stopped(StopReason reason, std::optional<std::string> outputPath = std::nullopt) {
  return {.stop = reason, .outputPath = std::move(outputPath)};
}

// Collects the lines that echo the settings, to be logged by each conversion.
class EchoLines : public ConversionLog {
 public:
  void LogAppend(const std::string& line) override { lines_.push_back(line); }
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

std::vector<std::string> SettingsEcho(const TChannelSettings& settings, bool readRunningStatus) {
  EchoLines echo;
  EchoSettings(settings, echo);
  if (readRunningStatus) echo.LogAppend(text::kRunningStatusOn);
  return echo.Take();
}

// Everything after the settings: the input, the output, the pass.
ConversionOutcome ConvertWithSettings(ConvertHost& host, const PreparedSettings& settings) {
  for (const std::string& line : settings.EchoLines()) host.LogAppend(line);
  const PassOptions options{.readRunningStatus = settings.ReadRunningStatus()};

  std::optional<FileSource> input = FileSource::Open(host.InputFileName());
  if (!input) return Stopped(StopReason::kCannotOpenInput);
  std::optional<std::string> outputPath = AskForOutputFile(host);
  if (!outputPath) return {.cancelled = true};  // nothing written; the log keeps the settings lines
  host.LogAppend(*outputPath);
  // Opening the input itself for writing would empty it before it is read.
  if (IdentityOfPath(*outputPath) == input->Identity()) {
    return Stopped(StopReason::kOutputIsInput, std::move(outputPath));
  }
  std::optional<FileSink> output = FileSink::Create(*outputPath);
  if (!output) return Stopped(StopReason::kCannotOpenOutput, std::move(outputPath));
  const PassOutcome pass = ConvertStream(settings.Notes(), *input, *output, host, options);
  return {.stop = pass.stop, .offset = pass.offset, .outputPath = std::move(outputPath), .outputCreated = true};
}

}  // namespace

PreparedSettings::PreparedSettings(const SettingsFields& fields)
    : channels_(ReadSettings(fields)),
      echoLines_(SettingsEcho(channels_, fields.readRunningStatus)),
      notes_(std::make_unique<const NoteTable>(channels_)),
      readRunningStatus_(fields.readRunningStatus) {}

PreparedSettings::~PreparedSettings() = default;

std::shared_ptr<const KeyRules> PreparedSettings::ReportRules() const {
  std::call_once(reportRulesMade_, [this] { reportRules_ = std::make_shared<const KeyRules>(channels_); });
  return reportRules_;
}

ConversionOutcome ConvertFile(ConvertHost& host) {
  host.LogClear();
  const PreparedSettings settings(host.Settings());
  return ConvertWithSettings(host, settings);
}

ConversionOutcome ConvertFile(ConvertHost& host, const PreparedSettings& settings) {
  host.LogClear();
  return ConvertWithSettings(host, settings);
}

}  // namespace varnel
