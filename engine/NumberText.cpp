#include "engine/NumberText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace varnel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits off a leading sign; returns true for a minus.
bool TakeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

size_t CountDigits(std::string_view text, size_t from) {
  size_t n = 0;
  while (from + n < text.size() && IsDigit(text[from + n])) ++n;
  return n;
}

// digits [. digits] [(e|E) [sign] digits], with at least one digit in the
// mantissa. Checked here because std::from_chars also takes "inf", "nan" and
// forms we do not want.
bool IsDecimalFloat(std::string_view text) {
  size_t i = CountDigits(text, 0);
  size_t mantissaDigits = i;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = CountDigits(text, i + 1);
    mantissaDigits += fraction;
    i += 1 + fraction;
  }
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exponent = CountDigits(text, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == text.size();
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text).push_back('\'');
  return quoted;
}

}  // namespace

double StrToFloat(std::string_view text) {
  std::string_view rest = TrimBlanks(text);
  const bool negative = TakeSign(rest);
  double value = 0;
  if (IsDecimalFloat(rest)) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error == std::errc() && end == rest.data() + rest.size() && std::isfinite(value)) {
      return negative ? -value : value;
    }
  }
  throw ConversionError(Quoted(text) + " は数値ではありません");
}

int32_t StrToInt(std::string_view text) {
  std::string_view rest = TrimBlanks(text);
  const bool negative = TakeSign(rest);
  if (!rest.empty() && CountDigits(rest, 0) == rest.size()) {
    // Parsed as 64 bits so that -2147483648 is accepted and one more is not.
    int64_t magnitude = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    if (error == std::errc() && end == rest.data() + rest.size()) {
      const int64_t value = negative ? -magnitude : magnitude;
      if (value >= INT32_MIN && value <= INT32_MAX) return static_cast<int32_t>(value);
    }
  }
  throw ConversionError(Quoted(text) + " は整数ではありません");
}

std::string ShortestNumberText(double value) {
  char buffer[32];  // the longest shortest form of a double has 24 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace varnel
