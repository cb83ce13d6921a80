// One conversion command from start to finish: settings, input, choice of
// the output, then the byte pass. The host supplies what needs a person:
// the log, the file choices and the questions; the outcome comes back as a
// value for the host to show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ByteStreams.h"
#include "engine/ChannelSettings.h"
#include "engine/ConversionLog.h"
#include "engine/PositionalSource.h"
#include "engine/StopReason.h"

namespace varnel {

class NoteTable;  // engine/QuickWalk.h

class ConvertHost : public ConversionLog {
 public:
  virtual void LogClear() = 0;
  // The save dialog: the chosen name, or nothing when it was cancelled.
  virtual std::optional<std::string> ChooseOutputFile() = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
  virtual std::string InputFileName() = 0;
  virtual SettingsFields Settings() = 0;
};

// How a conversion command ended: converted, stopped with a reason, or
// cancelled in the save dialog.
struct [[nodiscard]] ConversionOutcome {
  // Why it stopped; nothing when it converted or was cancelled.
  std::optional<StopReason> stop{};
  // For a stop in the byte pass, the input bytes it had taken; 0 otherwise.
  uint64_t offset = 0;
  // The save dialog was cancelled: no output was opened, nothing written.
  bool cancelled = false;
  // The name chosen in the save dialog, where one was chosen.
  std::optional<std::string> outputPath{};
  // The output file was created and the byte pass ran into it, whether the
  // pass then converted or stopped.
  bool outputCreated = false;

  bool Converted() const { return !stop && !cancelled; }
};

// Settings read once for conversions that share them, as the files of a
// batch do: the pass's options, the note rule tabulated and the log lines
// that echo the settings, which every conversion logs first.
class PreparedSettings {
 public:
  // Raises ConversionError when a field does not hold a number.
  explicit PreparedSettings(const SettingsFields& fields);
  ~PreparedSettings();
  PreparedSettings(const PreparedSettings&) = delete;
  PreparedSettings& operator=(const PreparedSettings&) = delete;

  const std::vector<std::string>& EchoLines() const { return echoLines_; }
  const TChannelSettings& Settings() const { return settings_; }
  const NoteTable& Notes() const { return *notes_; }
  bool ReadRunningStatus() const { return readRunningStatus_; }

 private:
  TChannelSettings settings_;
  std::vector<std::string> echoLines_;
  std::unique_ptr<const NoteTable> notes_;
  bool readRunningStatus_;
};

// The byte pass of a conversion over an input and an output already open,
// with the repairs the settings ask for: the input at `inputPath` is read
// for them before the pass, and their log lines follow the pass's.
PassOutcome ConvertOpened(const PreparedSettings& settings, const std::string& inputPath, ByteSource& input,
                          ByteSink& output, ConversionLog& log);

// The same with the repairs' readings from `file`, the input read at any
// position.
PassOutcome ConvertWithRepairs(const PreparedSettings& settings, PositionalSource& file, ByteSource& input,
                               ByteSink& output, ConversionLog& log);

// Raises ConversionError, with nothing logged, when a settings field does not
// hold a number; every other outcome is returned. An exception from the host
// passes through, with the files closed.
ConversionOutcome ConvertFile(ConvertHost& host);

// The same with settings read beforehand; the host's own are not asked for.
ConversionOutcome ConvertFile(ConvertHost& host, const PreparedSettings& settings);

}  // namespace varnel
