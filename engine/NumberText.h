// Text-to-number conversions for the settings fields. They accept the same
// texts whatever the process locale is, so a German desktop reads "0.5" as
// one half, as everyone else does.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnel {

// Raised when a field does not hold a number of the kind it needs.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepts optional blanks, an optional sign, decimal digits with an optional
// point and fraction, an optional exponent, optional blanks. Rejects
// everything else, including "inf", "nan", hexadecimal and a decimal comma,
// so the result is always finite.
double StrToFloat(std::string_view text);

// Accepts optional blanks, an optional sign and decimal digits that fit in
// 32 signed bits, optional blanks.
int32_t StrToInt(std::string_view text);

// The shortest text that StrToFloat reads back as exactly `value`, as a
// settings field holds a number the program writes into it.
std::string ShortestNumberText(double value);

}  // namespace varnel
