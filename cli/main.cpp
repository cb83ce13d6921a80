// varnel-convert: the conversion without a desktop, for scripts and servers.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CommandLine.h"
#include "cli/ReportRun.h"
#include "cli/TerminalHost.h"
#include "engine/NumberText.h"
#include "engine/SettingsFile.h"

namespace {

// The log is part of what the command delivers: when it could not be written
// (a full disk, a closed pipe), the run does not count as a success.
int WithLogWritten(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fputs("varnel-convert: ログを標準出力に書けませんでした\n", stderr);
  return status == 0 ? 1 : status;
}

// --print-settings: the settings in force as a settings file, or the
// conversion's message for a field that does not hold a number.
int PrintSettings(const varnel::SettingsFields& fields) {
  try {
    std::fputs(varnel::SettingsText(fields).c_str(), stdout);
  } catch (const varnel::ConversionError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  return WithLogWritten(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnel::cli;
  CommandLine line;
  try {
    line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "varnel-convert: %s\n%s", error.what(), "詳しくは varnel-convert --help\n");
    return 2;
  } catch (const SettingsFileRefused& error) {
    std::fprintf(stderr, "varnel-convert: %s\n", error.what());
    return 2;
  }
  for (const std::string& warning : line.settingsWarnings) std::fprintf(stderr, "varnel-convert: %s\n", warning.c_str());
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return WithLogWritten(0);
  }
  if (line.version) {
    std::fputs("varnel-convert " VARNEL_VERSION "\n", stdout);
    return WithLogWritten(0);
  }
  if (line.printSettings) return PrintSettings(line.fields);
  if (line.IsBatch()) return WithLogWritten(RunBatch(line, stdout, stderr));
  if (line.dryRun) return WithLogWritten(RunDryRun(line, stdout, stderr));
  if (line.report != ReportFormat::kNone) return WithLogWritten(RunConversionWithReport(line, stdout, stderr));
  TerminalHost host(line.input, line.output, line.fields, line.force, stdin, stdout, stderr);
  return WithLogWritten(RunConversion(host, stdout, stderr));
}
