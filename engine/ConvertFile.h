// One conversion command from start to finish: settings, input, choice of
// the output, then the byte pass. The host supplies the user's side.
#pragma once

#include <string>

#include "engine/ChannelSettings.h"
#include "engine/ConversionLog.h"
#include "engine/ConvertStream.h"

namespace varnel {

class ConvertHost : public ConversionLog {
 public:
  virtual void LogClear() = 0;
  // Shows the save dialog; its outcome is not consulted.
  virtual void AskSaveFile() = 0;
  // The save dialog's current name; unchanged by a cancelled dialog.
  virtual std::string SaveFileName() = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual void Status(const std::string& text) = 0;
  virtual std::string InputFileName() = 0;
  virtual SettingsFields Settings() = 0;
};

// Raises ConversionError, with nothing logged, when a settings field does not
// hold a number; every other outcome is reported through the host.
void ConvertFile(ConvertHost& host);

}  // namespace varnel
