// The conversion report put into words for the converter: a table in
// Japanese for a terminal, or one line of JSON for programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ConversionReport.h"

namespace varnel::cli {

// The report as text, ending with a line break: where the reading stopped,
// if it did; one row per channel that has notes; then the collisions kept.
std::string ReportText(const ConversionReport& report);

// The report of `file` as one JSON object on one line, without a line
// break: "file", "stopped", "stopped_at" and the 16 "channels".
std::string ReportJson(const std::string& file, const ConversionReport& report);

}  // namespace varnel::cli
