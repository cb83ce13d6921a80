#pragma once

#include <string>

namespace varnel {

// Where a conversion's log lines go; the host decides where the text goes.
// Outcomes are not logged here: they are returned as values.
class ConversionLog {
 public:
  virtual ~ConversionLog() = default;
  virtual void LogAppend(const std::string& line) = 0;
};

// A log that keeps nothing: for a conversion whose lines nobody reads (the
// note reader's own pass, the check window's copy for listening, benchmarks).
class SilentLog : public ConversionLog {
 public:
  void LogAppend(const std::string&) override {}
};

}  // namespace varnel
