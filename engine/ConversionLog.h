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

}  // namespace varnel
