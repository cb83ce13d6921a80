// varnel-convert: the conversion without a desktop, for scripts and servers.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CommandLine.h"
#include "cli/ReportRun.h"
#include "cli/TerminalHost.h"

namespace {

// The log is part of what the command delivers: when it could not be written
// (a full disk, a closed pipe), the run does not count as a success.
int WithLogWritten(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fputs("varnel-convert: ログを標準出力に書けませんでした\n", stderr);
  return status == 0 ? 1 : status;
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
  }
  if (line.help) {
    std::fputs(kUsage, stdout);
    return WithLogWritten(0);
  }
  if (line.IsBatch()) return WithLogWritten(RunBatch(line, stdout, stderr));
  if (line.dryRun) return WithLogWritten(RunDryRun(line, stdout, stderr));
  if (line.report != ReportFormat::kNone) return WithLogWritten(RunConversionWithReport(line, stdout, stderr));
  TerminalHost host(line.input, line.output, line.fields, line.force, stdin, stdout, stderr);
  return WithLogWritten(RunConversion(host, stdout, stderr));
}
