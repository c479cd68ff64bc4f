#include "at/base/ransac_iterations.h"

#include <cmath>

namespace KVT {

namespace {

// base^n by repeated squaring over the bits of |n|; the reciprocal for a negative n.
double power(double base, std::int32_t n) {
  // Widen first: -INT_MIN does not fit an int.
  std::int64_t e = n < 0 ? -static_cast<std::int64_t>(n) : n;
  double result = 1.0;
  while (e > 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  return n < 0 ? 1.0 / result : result;
}

bool validRatio(double ratio) { return std::isfinite(ratio) && ratio < 1.0; }

// log(1 - 0.99) / log(1 - p) truncated toward zero, where p is the probability that one sample
// is free of outliers. Quotients that are not a number or exceed the int range give the maximum.
std::int32_t countForCleanSampleProbability(double p) {
  const double quotient = std::log(1.0 - 0.99) / std::log(1.0 - p);
  if (!(quotient < static_cast<double>(kMaxRansacIterationCount))) return kMaxRansacIterationCount;
  if (!(quotient >= 0.0)) return kMaxRansacIterationCount;
  return static_cast<std::int32_t>(quotient);
}

}  // namespace

std::int32_t ransacIterationCount(double outlierRatio, std::int32_t n) {
  if (!validRatio(outlierRatio)) return kMaxRansacIterationCount;
  return countForCleanSampleProbability(power(1.0 - outlierRatio, n));
}

std::int32_t ransacIterationCount2(double outlierRatio1, std::int32_t n1, double outlierRatio2,
                                   std::int32_t n2) {
  if (!validRatio(outlierRatio1) || !validRatio(outlierRatio2)) return kMaxRansacIterationCount;
  return countForCleanSampleProbability(power(1.0 - outlierRatio1, n1) *
                                        power(1.0 - outlierRatio2, n2));
}

}  // namespace KVT
