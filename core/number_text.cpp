#include "core/number_text.h"

#include <charconv>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace KVT {

namespace {

// Large enough for any double in either form (17 digits, sign, point and a 3-digit exponent),
// and for the longest fixed text %g gives at the largest precision callers ask for.
constexpr int kMaxDigits = 40;
using Buffer = char[kMaxDigits + 32];

std::string finished(char* begin, std::to_chars_result result) {
  if (result.ec != std::errc()) throw std::logic_error("number text buffer too small");
  return std::string(begin, result.ptr);
}

}  // namespace

std::string numberText(double value) {
  Buffer buffer;
  return finished(buffer, std::to_chars(buffer, buffer + sizeof buffer, value));
}

std::string numberText(double value, int digits) {
  if (digits < 1 || digits > kMaxDigits)
    throw std::invalid_argument("significant digits out of range: " + std::to_string(digits));
  Buffer buffer;
  return finished(buffer, std::to_chars(buffer, buffer + sizeof buffer, value,
                                        std::chars_format::general, digits));
}

std::optional<double> numberFromText(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  double value = 0;
  if (!(stream >> value)) return std::nullopt;
  stream >> std::ws;
  if (!stream.eof()) return std::nullopt;
  return value;
}

}  // namespace KVT
