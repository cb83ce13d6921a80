// Batch conversion: many inputs into one folder, each under its own name;
// or, in a dry run, the reports of many inputs.
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace varnel::cli {

// Converts every input of `line` into its output folder, `line.jobs` at a
// time, and prints each file's log (and report, when asked for) under a
// heading in the order the files were given, then a summary. With the
// report as JSON, one line of JSON per file instead, and the summary on
// `err`. A dry run prints the reports alone and writes no file. Returns 0
// when every file was converted (in a dry run, read to the end), 1 when any
// stopped, 2 when a setting is not a number.
int RunBatch(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace varnel::cli
