/*
 * Runs one conversion command in a fixed order: the settings are read and echoed to the log, the
 * input opened, the output chosen and created, and then the bytes passed through. Both ConvertFile
 * overloads end in ConvertWithSettings, which turns each early exit into an outcome value.
 * ConvertOpened then picks a plain streaming pass or, where the settings ask for ranges or
 * repairs, one that follows a plan made by reading the input beforehand.
 */
#include "engine/ConvertFile.h"

#include "engine/ByteStreams.h"
#include "engine/ConvertStream.h"
#include "engine/Messages.h"
#include "engine/PositionalSource.h"
#include "engine/QuickWalk.h"
#include "engine/SaveTarget.h"

namespace varnel {
namespace {

// The host's save dialog and its question, as every save asks them.
std::optional<SaveChoice> AskForOutputFile(ConvertHost& host) {
  return ChooseWhereToSave([&host] { return host.ChooseOutputFile(); },
                           [&host](const char* text, const char* caption) { return host.Confirm(text, caption); });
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

  // Opened before the save dialog, so an unreadable input stops the command without asking for a
  // name, and its identity is at hand for the comparison below.
  std::optional<FileSource> input = FileSource::Open(host.InputFileName());
  if (!input) return Stopped(StopReason::kCannotOpenInput);
  std::optional<SaveChoice> choice = AskForOutputFile(host);
  if (!choice) return {.cancelled = true};  // nothing written; the log keeps the settings lines
  std::optional<std::string> outputPath = std::move(choice->path);
  host.LogAppend(*outputPath);
  // Opening the input itself for writing would empty it before it is read.
  if (IdentityOfPath(*outputPath) == input->Identity()) {
    return Stopped(StopReason::kOutputIsInput, std::move(outputPath));
  }
  // Must stay below the identity check; from here on the outcome says the output was created, even
  // when the pass stops.
  std::optional<FileSink> output = FileSink::Create(*outputPath);
  if (!output) return Stopped(StopReason::kCannotOpenOutput, std::move(outputPath));
  const PassOutcome pass = ConvertOpened(settings, host.InputFileName(), *input, *output, host);
  return {.stop = pass.stop, .offset = pass.offset, .outputPath = std::move(outputPath), .outputCreated = true};
}

}  // namespace

PassOutcome ConvertOpened(const PreparedSettings& settings, const std::string& inputPath, ByteSource& input,
                          ByteSink& output, ConversionLog& log) {
  if (!settings.Settings().AnyRepairs()) {
    return ConvertStream(settings.Notes(), input, output, log, {.readRunningStatus = settings.ReadRunningStatus()});
  }
  // The plan needs a reading of its own: `input` can then still be passed through from its start.
  // A failure here comes after ConvertWithSettings has created the output.
  std::optional<PositionalFile> file = PositionalFile::Open(inputPath);
  if (!file) return {.stop = StopReason::kCannotOpenInput};
  return ConvertWithRepairs(settings, *file, input, output, log);
}

PassOutcome ConvertWithRepairs(const PreparedSettings& settings, PositionalSource& file, ByteSource& input,
                               ByteSink& output, ConversionLog& log) {
  const PassOptions options{.readRunningStatus = settings.ReadRunningStatus()};
  const RepairPlan plan = PlanRepairs(settings.Settings(), file, options.readRunningStatus);
  // The register changes the rule: its table is the file's own.
  std::optional<NoteTable> ownNotes;
  // If the settings hold 0 octaves for a channel and the plan found 1, the shared table would give
  // the wrong keys, so one is built for this file. With equal octaves the prepared table serves.
  // `ownNotes` has to outlive the pass, as `notes` may refer to it.
  if (plan.settings.RegisterOctaves != settings.Settings().RegisterOctaves) ownNotes.emplace(plan.settings);
  const NoteTable& notes = ownNotes ? *ownNotes : settings.Notes();
  const PassOutcome pass = plan.edits.empty() ? ConvertStream(notes, input, output, log, options)
                                              : ConvertStream(notes, plan.edits, input, output, log, options);
  // Logged whether the pass converted or stopped.
  LogRepairs(plan, log);
  return pass;
}

PreparedSettings::PreparedSettings(const SettingsFields& fields)
    : settings_(ReadSettings(fields)), readRunningStatus_(fields.readRunningStatus) {
  echoLines_ = SettingsEcho(settings_, readRunningStatus_);
  notes_ = std::make_unique<const NoteTable>(settings_);
}

// Defined here, where NoteTable is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
PreparedSettings::~PreparedSettings() = default;

ConversionOutcome ConvertFile(ConvertHost& host) {
  host.LogClear();
  // A field that fails to read throws here, after the log is cleared but before any file is
  // opened.
  const PreparedSettings settings(host.Settings());
  return ConvertWithSettings(host, settings);
}

ConversionOutcome ConvertFile(ConvertHost& host, const PreparedSettings& settings) {
  host.LogClear();
  return ConvertWithSettings(host, settings);
}

}  // namespace varnel
