// The converter's runs with a report: a conversion followed by the report of
// its input, or the report alone (--dry-run), for one file.
#pragma once

#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "engine/ConversionReport.h"

namespace varnel::cli {

// The report of `input` under the settings of `line`. Raises
// ConversionError when a settings field does not hold a number.
ConversionReport ReportOf(const CommandLine& line, const std::string& input);

// The report as `format` says, ending with a line break.
std::string FormatReport(ReportFormat format, const std::string& file, const ConversionReport& report);

// Converts line.input into line.output as RunConversion does, then prints
// the report of the input to `out`: after the log as text, or as JSON alone
// (the log is then not printed). Returns the conversion's exit status.
int RunConversionWithReport(const CommandLine& line, std::FILE* out, std::FILE* err);

// Prints the report of line.input to `out`, and why its reading stops, if it
// does, to `err`; writes no file. Returns 0 when the file reads to the end, 1
// when it stops, 2 for a settings field that is not a number.
int RunDryRun(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace varnel::cli
