#include "engine/ConvertFile.h"

#include "engine/ByteStreams.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"

namespace varnel {
namespace {

// Shows the save dialog until the user picks a new name or agrees to
// overwrite an existing file.
std::string ChooseOutputFile(ConvertHost& host) {
  for (;;) {
    host.AskSaveFile();
    std::string path = host.SaveFileName();
    if (!host.FileExists(path) || host.Confirm(text::kOverwriteQuestion, text::kOverwriteCaption)) return path;
  }
}

}  // namespace

void ConvertFile(ConvertHost& host) {
  host.LogClear();
  const SettingsFields fields = host.Settings();
  const TChannelSettings settings = ReadSettings(fields);
  EchoSettings(settings, host);
  const PassOptions options{.readRunningStatus = fields.readRunningStatus};
  if (options.readRunningStatus) host.LogAppend(text::kRunningStatusOn);

  std::optional<FileSource> input = FileSource::Open(host.InputFileName());
  if (!input) {
    host.Message(text::kCannotOpenInput);
    return;
  }
  const std::string outputPath = ChooseOutputFile(host);
  host.LogAppend(outputPath);
  // Opening the input itself for writing would empty it before it is read.
  if (IdentityOfPath(outputPath) == input->Identity()) {
    host.Message(text::kOutputIsInput);
    return;
  }
  std::optional<FileSink> output = FileSink::Create(outputPath);
  if (!output) {
    host.Message(text::kCannotOpenOutput);
    return;
  }
  host.Status(outputPath);
  const PassOutcome outcome = ConvertStream(settings, *input, *output, host, options);
  if (outcome.stop) host.Message(StopMessage(*outcome.stop));
}

}  // namespace varnel
