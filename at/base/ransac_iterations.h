#pragma once

#include <cstdint>
#include <limits>

namespace KVT {

// Number of RANSAC rounds that draw, with probability 0.99, at least one sample free of outliers.

// The count given when no finite one exists: an outlier ratio of 1 or more, a ratio that is not a
// number, or a quotient beyond the int range.
constexpr std::int32_t kMaxRansacIterationCount = std::numeric_limits<std::int32_t>::max();

// Rounds for samples of n elements drawn from a set with outlier ratio `outlierRatio`. A ratio of
// 0 gives 0 rounds.
std::int32_t ransacIterationCount(double outlierRatio, std::int32_t n);

// Rounds for samples made of n1 elements from a set with outlier ratio `outlierRatio1` and n2
// elements from a set with outlier ratio `outlierRatio2`.
std::int32_t ransacIterationCount2(double outlierRatio1, std::int32_t n1, double outlierRatio2,
                                   std::int32_t n2);

}  // namespace KVT
