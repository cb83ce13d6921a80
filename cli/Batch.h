// Batch conversion: many inputs into one folder, each under its own name.
#pragma once

#include <cstdio>

#include "cli/CommandLine.h"

namespace varnel::cli {

// Converts every input of `line` into its output folder, `line.jobs` at a
// time, and prints each file's log under a heading in the order the files
// were given, then a summary. Returns 0 when every file was converted, 1
// when any stopped, 2 when a setting is not a number.
int RunBatch(const CommandLine& line, std::FILE* out, std::FILE* err);

}  // namespace varnel::cli
