/*
 * Selects one order statistic with std::nth_element, in linear time on average and without a full
 * sort.
 */
#include "data/quantile.h"

#include <algorithm>
#include <cmath>

#include "core/median.h"

namespace KVT {

double quantile(std::vector<double>& values, double fraction) {
  if (values.empty()) throw MedianOfEmptyListException();
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  const auto index =
      static_cast<size_t>(std::floor(static_cast<double>(values.size() - 1) * fraction));
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(std::min(index, values.size() - 1));
  std::nth_element(values.begin(), nth, values.end());
  return *nth;
}

}  // namespace KVT
