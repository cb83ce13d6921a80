#pragma once

#include <string>

namespace varnel {

// Where a conversion reports: lines of its log, and the one message box that
// ends it when something goes wrong. The host decides where the text goes.
class ConversionLog {
 public:
  virtual ~ConversionLog() = default;
  virtual void LogAppend(const std::string& line) = 0;
  virtual void Message(const std::string& text) = 0;
};

}  // namespace varnel
