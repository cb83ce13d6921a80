#include "engine/ConvertFile.h"

#include <sys/stat.h>

#include "engine/ByteStreams.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"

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

}  // namespace

ConversionOutcome ConvertFile(ConvertHost& host) {
  host.LogClear();
  const SettingsFields fields = host.Settings();
  const TChannelSettings settings = ReadSettings(fields);
  EchoSettings(settings, host);
  const PassOptions options{.readRunningStatus = fields.readRunningStatus};
  if (options.readRunningStatus) host.LogAppend(text::kRunningStatusOn);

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
  const PassOutcome pass = ConvertStream(settings, *input, *output, host, options);
  return {.stop = pass.stop, .offset = pass.offset, .outputPath = std::move(outputPath), .outputCreated = true};
}

}  // namespace varnel
