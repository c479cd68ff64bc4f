#pragma once

#include <vector>

namespace KVT {

// c0 + c1 x + c2 x^2 + c3 x^3, with its real roots found in closed form.
struct CubicPolynomial {
  double c0 = 0;
  double c1 = 0;
  double c2 = 0;
  double c3 = 0;

  // Appends the real roots to `roots`, in a fixed order: a linear polynomial gives at most one;
  // a quadratic gives the "+" root before the "-" one, a double root once; a cubic gives either
  // three roots (trigonometric form, k = 0, 1, 2) or one. A triple root is given once.
  void findRoots(std::vector<double>& roots) const;
};

}  // namespace KVT
