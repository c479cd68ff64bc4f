#include "geodesy/number_scan.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>

namespace KVT {
namespace {

locale_t cLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

bool scanDouble(const std::string& text, std::size_t& pos, double& value) {
  if (pos > text.size()) return false;
  const char* begin = text.c_str() + pos;
  char* end = nullptr;
  const double v = strtod_l(begin, &end, cLocale());
  if (end == begin) return false;
  value = v;
  pos += static_cast<std::size_t>(end - begin);
  return true;
}

bool scanInt(const std::string& text, std::size_t& pos, int& value) {
  if (pos > text.size()) return false;
  const char* begin = text.c_str() + pos;
  char* end = nullptr;
  errno = 0;
  const long v = strtol_l(begin, &end, 10, cLocale());
  if (end == begin) return false;
  // Out of range numbers read as the nearest int, which callers then refuse as they would any
  // other unusable value.
  value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  pos += static_cast<std::size_t>(end - begin);
  return true;
}

}  // namespace KVT
