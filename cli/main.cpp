// varnel-convert: the conversion without a desktop, for scripts and servers.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/CommandLine.h"
#include "cli/TerminalHost.h"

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
    return 0;
  }
  if (line.IsBatch()) return RunBatch(line, stdout, stderr);
  TerminalHost host(line.input, line.output, line.fields, line.force, stdin, stdout, stderr);
  return RunConversion(host, stderr);
}
