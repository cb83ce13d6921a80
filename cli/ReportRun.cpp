/*
 * Runs one file's conversion or dry run and prints the report on its input. The report does not
 * come out of the conversion: ReportOf prepares the settings again and reads the input by itself,
 * after RunConversion has returned. Both runs go through ReportOf and FormatReport, so a file is
 * reported in the same form either way.
 */
#include "cli/ReportRun.h"

#include "cli/FileStop.h"
#include "cli/ReportPrint.h"
#include "cli/TerminalHost.h"
#include "engine/NumberText.h"

namespace varnel::cli {
namespace {

// With the report as JSON, standard output holds the JSON alone.
class QuietLogHost : public TerminalHost {
 public:
  using TerminalHost::TerminalHost;
  void LogAppend(const std::string&) override {}
};

void PrintReport(const CommandLine& line, const std::string& file, std::FILE* out) {
  const std::string text = FormatReport(line.report, file, ReportOf(line, file));
  std::fputs(text.c_str(), out);
}

}  // namespace

ConversionReport ReportOf(const CommandLine& line, const std::string& input) {
  return ReportConversionOfFile(ReadSettings(line.fields), input, line.fields.readRunningStatus);
}

std::string FormatReport(ReportFormat format, const std::string& file, const ConversionReport& report) {
  // kNone falls to the text too, so a dry run with no format chosen prints the table. JSON gets
  // its line break here because ReportJson leaves it out.
  return format == ReportFormat::kJson ? ReportJson(file, report) + "\n" : ReportText(report);
}

int RunConversionWithReport(const CommandLine& line, std::FILE* out, std::FILE* err) {
  int status = 0;
  if (line.report == ReportFormat::kJson) {
    QuietLogHost host(line.input, line.output, line.fields, line.force, stdin, out, err);
    status = RunConversion(host, out, err);
  } else {
    TerminalHost host(line.input, line.output, line.fields, line.force, stdin, out, err);
    status = RunConversion(host, out, err);
  }
  // A field that is not a number has been reported; there is no report.
  if (status == 2) return status;
  // Status 1 comes through here as well, so a conversion that stopped or was declined still has
  // its input reported.
  PrintReport(line, line.input, out);
  return status;
}

int RunDryRun(const CommandLine& line, std::FILE* out, std::FILE* err) {
  ConversionReport report;
  try {
    // A bad settings field throws before anything is printed, so `out` stays empty when 2 is
    // returned.
    report = ReportOf(line, line.input);
  } catch (const ConversionError& error) {
    std::fprintf(err, "%s\n", error.what());
    return 2;
  }
  std::fputs(FormatReport(line.report, line.input, report).c_str(), out);
  if (!report.stop) return 0;
  std::fflush(out);  // the report first, where both streams go to one place
  std::fprintf(err, "%s\n", StopMessage(*report.stop));
  if (NeedsRunningStatusHint(*report.stop, line.fields.readRunningStatus)) {
    std::fprintf(err, "%s\n", kRunningStatusHint);
  }
  return 1;
}

}  // namespace varnel::cli
