#pragma once

#include <vector>

namespace KVT {

// The value that would stand at index floor((n - 1) * fraction) if the values were sorted in
// ascending order. Reorders the values. A fraction outside [0, 1] (or not a number) is taken as
// the nearer end. Throws MedianOfEmptyListException (core/median.h) when there are none.
double quantile(std::vector<double>& values, double fraction);

}  // namespace KVT
