/*
 * Runs the conversions between double and text through tables of values and expected texts. The
 * tables are checked under a comma-decimal locale, so a conversion that followed the user's locale
 * would fail on the decimal point. The shortest form must also read back as the identical double.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "testing/locale.h"

namespace {

TEST(NumberText, ANumberThatFillsTheText) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"1.5", 1.5},          {" 2.73 ", 2.73},       {"-1e3", -1000.0},
               {"1,5", std::nullopt}, {"1.5x", std::nullopt}, {"", std::nullopt},
               {"big", std::nullopt}};
  lvx::testing::CommaDecimalLocale comma;  // a user's locale has no say
  for (const auto& c : cases) EXPECT_EQ(KVT::numberFromText(c.text), c.value) << c.text;
}

TEST(NumberText, ShortestTextThatReadsBackTheSameDouble) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.23456789, "1.23456789"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2, "2"},
      {-0.5, "-0.5"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  lvx::testing::CommaDecimalLocale comma;  // a user's locale has no say
  for (const auto& c : cases) {
    const std::string text = KVT::numberText(c.value);
    EXPECT_EQ(text, c.text);
    // from_chars ignores the locale, so the exact comparison tests the text alone.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << c.text;
  }
  // Kept out of the table because NaN is unequal to itself, so the read-back check could not pass.
  EXPECT_EQ(KVT::numberText(std::nan("")), "nan");
}

TEST(NumberText, FixedSignificantDigitsFollowThePrintfRule) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {0.1234567, 6, "0.123457"},
      {45.5, 10, "45.5"},
      {2, 16, "2"},
      {1e-5, 6, "1e-05"},
      {123456789, 6, "1.23457e+08"},
      {0.2, 16, "0.2"},
      {-48.858370123, 10, "-48.85837012"},
  };
  lvx::testing::CommaDecimalLocale comma;
  // %g drops trailing zeros and turns to an exponent once that reaches the digit count: 123456789
  // has exponent 8, which is not below 6, hence "1.23457e+08".
  for (const auto& c : cases) EXPECT_EQ(KVT::numberText(c.value, c.digits), c.text) << c.text;
  EXPECT_THROW(KVT::numberText(1, 0), std::invalid_argument);
}

}  // namespace
