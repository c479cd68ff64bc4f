#include "data/distortion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <vector>

#include "data/cubic_polynomial.h"
#include "data/lens_model.h"

namespace KVT {

namespace {

bool inGuard(double scale) { return scale >= 0.5 && scale <= 2; }

// Enough 5 % steps to cover every finite double; a polynomial that has not crossed by then never
// will.
constexpr int kMaxBracketSteps = 20000;

std::atomic<bool> tangentialWarningPrinted{false};

}  // namespace

Vec2 Distortion::apply(const Vec2& p) const {
  Vec2 d;
  lens::applyDistortion(*this, p[0], p[1], d[0], d[1]);
  return d;
}

Vec2 Distortion::remove(const Vec2& p) const {
  if ((P1 != 0 || P2 != 0) && !tangentialWarningPrinted.exchange(true)) {
    std::cout << "Warning: distortion::_remove: currently, we don't know how to undo tangential "
                 "distortion"
              << std::endl;
  }
  if (K2 == 0 && K3 == 0) {
    if (K1 == 0) return p;
    return removeRadialK1(p);
  }
  return removeRadial(p);
}

Vec2 Distortion::removeRadialK1(const Vec2& p) const {
  const double rd = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  if (rd == 0) return p;
  std::vector<double> roots;
  CubicPolynomial{-rd, 1, 0, K1}.findRoots(roots);
  double r = rd;
  if (!roots.empty()) {
    r = roots.front();
    for (double root : roots) {
      if (std::fabs(root - rd) < std::fabs(r - rd)) r = root;
    }
  }
  const double s = r / rd;
  if (!inGuard(s)) return p;
  return {p[0] * s, p[1] * s};
}

bool Distortion::solveRadialSquared(double t, double& s) const {
  const auto g = [this](double v) {
    const double f = 1 + v * (K1 + v * (K2 + v * K3));
    return v * f * f;
  };
  double hi = t;
  for (int i = 0; g(hi) < t; ++i) {
    if (i == kMaxBracketSteps || !std::isfinite(hi)) return false;
    hi *= 1.05;
  }
  double lo = t;
  for (int i = 0; g(lo) > t; ++i) {
    if (i == kMaxBracketSteps || lo == 0) return false;
    lo /= 1.05;
  }
  // A value of g that is not a number satisfies neither test above and must not pass as a bracket.
  if (std::isnan(g(hi)) || std::isnan(g(lo))) return false;
  for (;;) {
    const double mid = (lo + hi) / 2;
    // 1e-6 on s, made relative below s = 1: near the image centre an absolute 1e-6 would be a
    // large part of s itself. Stop also when the interval cannot be split any more.
    if (hi - lo <= 1e-6 * std::min(1.0, lo) || mid <= lo || mid >= hi) {
      s = mid;
      return true;
    }
    if (g(mid) < t) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
}

Vec2 Distortion::removeRadial(const Vec2& p) const {
  const double t = p[0] * p[0] + p[1] * p[1];
  if (t == 0) return p;
  double s = 0;
  if (!solveRadialSquared(t, s)) return p;
  const double scale = std::sqrt(s / t);
  if (!inGuard(scale)) return p;
  return {p[0] * scale, p[1] * scale};
}

void writeDistortion(std::ostream& out, const Distortion& d) {
  out.precision(10);
  out.setf(std::ios::scientific, std::ios::floatfield);
  out << d.K1 << ' ' << d.K2 << ' ' << d.K3 << ' ' << d.P1 << ' ' << d.P2;
  out.unsetf(std::ios::floatfield);
}

void readDistortion(std::istream& in, Distortion& d) { in >> d.K1 >> d.K2 >> d.K3 >> d.P1 >> d.P2; }

}  // namespace KVT
