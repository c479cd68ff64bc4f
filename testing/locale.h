#pragma once

#include <locale>
#include <string>

namespace lvx::testing {

// While it lives, the global C++ locale writes 1.234,5 for 1234.5, as some users' locales do, so
// that a test can check that file text does not follow it. The previous locale comes back when
// it goes away, also when an assertion ends the test early.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale()
      : previous_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimals))) {}
  ~CommaDecimalLocale() { std::locale::global(previous_); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

 private:
  struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale previous_;
};

}  // namespace lvx::testing
