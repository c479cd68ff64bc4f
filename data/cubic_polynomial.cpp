#include "data/cubic_polynomial.h"

#include <algorithm>
#include <cmath>

namespace KVT {

void CubicPolynomial::findRoots(std::vector<double>& roots) const {
  if (c3 == 0) {
    if (c2 == 0) {
      if (c1 != 0) roots.push_back(-c0 / c1);
      return;
    }
    const double d = c1 * c1 - 4 * c2 * c0;
    if (d < 0) return;
    const double mid = -c1 / (2 * c2);
    if (d == 0) {
      roots.push_back(mid);
      return;
    }
    const double half = std::sqrt(d) / (2 * c2);
    roots.push_back(mid + half);
    roots.push_back(mid - half);
    return;
  }
  const double a = c2 / c3, b = c1 / c3, c = c0 / c3;
  const double q = (a * a - 3 * b) / 9;
  const double r = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  const double q3 = q * q * q;
  if (q3 - r * r >= 0) {
    if (q == 0) {
      // Q = R = 0: a triple root; the trigonometric form would divide 0 by 0.
      roots.push_back(-a / 3);
      return;
    }
    // Rounding can push the ratio just past 1 at a double root; acos would give NaN.
    const double ratio = std::clamp(r / std::sqrt(q3), -1.0, 1.0);
    const double theta = std::acos(ratio);
    const double scale = -2 * std::sqrt(q);
    for (int k = 0; k < 3; ++k)
      roots.push_back(scale * std::cos((theta + 2 * M_PI * k) / 3) - a / 3);
    return;
  }
  const double s = std::cbrt(std::sqrt(r * r - q3) + std::fabs(r));
  if (s == 0) {
    roots.push_back(-a / 3);
    return;
  }
  const double signedS = r > 0 ? -s : s;
  roots.push_back(signedS + q / signedS - a / 3);
}

}  // namespace KVT
