/*
 * Finds medians with nth_element, which puts the upper middle value in place without sorting the
 * whole list. For an even count its partner is then searched for in the part before it.
 */
#include "core/median.h"

#include <algorithm>

namespace KVT {

const char* MedianOfEmptyListException::what() const noexcept {
  return "Attempt to take the median of an empty list of numbers.";
}

double median(std::vector<double>& values) {
  if (values.empty()) throw MedianOfEmptyListException();
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  // The lower middle value is the largest of the lower half.
  const double lower = *std::max_element(values.begin(), values.begin() + half);
  // Adding half the gap avoids the sum, which could overflow for two large values.
  return lower + (upper - lower) / 2;
}

int median(std::vector<int>& values) {
  if (values.empty()) throw MedianOfEmptyListException();
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  const int upper = values[half];
  if (values.size() % 2 == 1) return upper;
  const int lower = *std::max_element(values.begin(), values.begin() + half);
  // The gap may exceed int, hence long long. It is never negative, so the division rounds down: -6
  // and -3 give -6 + 1 = -5.
  return static_cast<int>(lower + (static_cast<long long>(upper) - lower) / 2);
}

}  // namespace KVT
