/*
 * Pins down which texts StrToFloat and StrToInt turn into numbers and which they refuse with a
 * ConversionError, one test instance per text.
 */
#include "engine/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnel {
namespace {

struct FloatCase {
  const char* text;
  double value;
};

class StrToFloatAccepts : public testing::TestWithParam<FloatCase> {};

// The comparison is exact: "60.9" has to give the same double as the literal 60.9.
TEST_P(StrToFloatAccepts, DecimalForms) {
  const double value = StrToFloat(GetParam().text);
  EXPECT_EQ(value, GetParam().value) << GetParam().text;
}

// Blanks around the number are skipped, and digits may be missing on one side of the point.
INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatAccepts,
                         testing::Values(FloatCase{"1", 1}, FloatCase{"-1", -1}, FloatCase{"+2", 2},
                                         FloatCase{"0.5", 0.5}, FloatCase{"60.9", 60.9}, FloatCase{".25", 0.25},
                                         FloatCase{"3.", 3}, FloatCase{"  -1.5\t", -1.5}, FloatCase{"1e3", 1000},
                                         FloatCase{"2.5E-1", 0.25}, FloatCase{"-1e+2", -100},
                                         FloatCase{"1e12", 1e12}, FloatCase{"007", 7}));

class StrToFloatRejects : public testing::TestWithParam<const char*> {};

TEST_P(StrToFloatRejects, WithTheTextInTheMessage) {
  try {
    StrToFloat(GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const ConversionError& error) {
    // The quotes are part of the search, so "   " has to appear in the message untrimmed.
    EXPECT_NE(std::string(error.what()).find(std::string("'") + GetParam() + "'"), std::string::npos) << error.what();
  }
}

// "1e400" is well formed but beyond the largest double, about 1.8e308: overflow is an error, not
// infinity. The last text is a full-width digit, not ASCII.
INSTANTIATE_TEST_SUITE_P(Texts, StrToFloatRejects,
                         testing::Values("", "   ", "abc", "1,5", "0x10", "nan", "inf", "-inf", "INF", "1e", "e5",
                                         ".", "-", "1.2.3", "1 2", "12abc", "--1", "1e400", "１"));

struct IntCase {
  const char* text;
  int32_t value;
};

class StrToIntAccepts : public testing::TestWithParam<IntCase> {};

TEST_P(StrToIntAccepts, DecimalIntegers) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

// Leading zeros don't mean octal: "0012" is 12, not 10.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntAccepts,
                         testing::Values(IntCase{"0", 0}, IntCase{"-1", -1}, IntCase{"+5", 5}, IntCase{" 12 ", 12},
                                         IntCase{"2147483647", INT32_MAX}, IntCase{"-2147483648", INT32_MIN},
                                         IntCase{"0012", 12}));

class StrToIntRejects : public testing::TestWithParam<const char*> {};

TEST_P(StrToIntRejects, AsConversionError) { EXPECT_THROW(StrToInt(GetParam()), ConversionError) << GetParam(); }

// Whole values written as "1.0" or "1e2" are refused too. 2147483648 and -2147483649 lie one past
// either end of int32_t; the twenty nines overflow 64 bits as well.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntRejects,
                         testing::Values("", "1.0", "1e2", "0x1F", "2147483648", "-2147483649",
                                         "99999999999999999999", "a", "+", "1 2", "1-"));

}  // namespace
}  // namespace varnel
