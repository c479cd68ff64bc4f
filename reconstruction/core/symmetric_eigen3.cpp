/*
 * Diagonalises a symmetric 3x3 matrix by zeroing its off-diagonal elements in turn with plane
 * rotations. The public function mirrors the lower triangle into the upper one of a scratch array,
 * lets jacobi work on it, then writes the resulting columns out as rows. Ordering and sign choice
 * happen only after convergence; otherwise the estimates go out as they stand.
 */
#include "reconstruction/core/symmetric_eigen3.h"

#include <cmath>
#include <utility>

namespace KVT {
namespace {

constexpr int kMaxSweeps = 20;

// Works on `a` (row order, upper triangle read and overwritten); `v` receives the eigenvectors
// as its columns (row order), `d` the eigenvalues.
bool jacobi(double a[9], double v[9], double d[3]) {
  auto A = [&](int r, int c) -> double& { return a[3 * r + c]; };
  auto V = [&](int r, int c) -> double& { return v[3 * r + c]; };
  double b[3];
  double z[3] = {0, 0, 0};
  for (int i = 0; i < 9; ++i) v[i] = (i % 4 == 0) ? 1.0 : 0.0;
  for (int i = 0; i < 3; ++i) b[i] = d[i] = A(i, i);

  // With tau = s / (1 + c), 1 - s * tau equals c, so this yields x = c*g - s*h and y = s*g + c*h,
  // written as corrections to the old values to limit rounding.
  auto rotate = [](double& x, double& y, double s, double tau) {
    const double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0;; ++sweep) {
    const double sm = std::fabs(A(0, 1)) + std::fabs(A(0, 2)) + std::fabs(A(1, 2));
    // Tested before the sweep limit, so a matrix finished by the twentieth sweep still converges.
    // A NaN sum never equals 0 and ends in false.
    if (sm == 0.0) return true;
    if (sweep == kMaxSweeps) return false;
    const double threshold = sweep < 3 ? 0.2 * sm / 9.0 : 0.0;
    for (const auto& pair : kPairs) {
      const int p = pair[0], q = pair[1];
      const double g = 100.0 * std::fabs(A(p, q));
      if (sweep >= 4 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
          std::fabs(d[q]) + g == std::fabs(d[q])) {
        A(p, q) = 0.0;
        continue;
      }
      if (std::fabs(A(p, q)) <= threshold) continue;
      double h = d[q] - d[p];
      double t;
      // Zero elements were skipped above, so h can absorb g only by being far larger, never by
      // being 0. The square of theta could overflow there.
      if (std::fabs(h) + g == std::fabs(h)) {
        t = A(p, q) / h;
      } else {
        // t is the smaller root of t*t + 2*theta*t - 1 = 0, keeping the angle within 45 degrees.
        // For diagonal (2, 2) and element 1, theta is 0, t is 1 and d becomes (1, 3).
        const double theta = 0.5 * h / A(p, q);
        t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
        if (theta < 0.0) t = -t;
      }
      const double c = 1.0 / std::sqrt(1.0 + t * t);
      const double s = t * c;
      const double tau = s / (1.0 + c);
      h = t * A(p, q);
      z[p] -= h;
      z[q] += h;
      d[p] -= h;
      d[q] += h;
      A(p, q) = 0.0;
      // The three loops split j around p and q so that only upper-triangle elements are touched.
      for (int j = 0; j < p; ++j) rotate(A(j, p), A(j, q), s, tau);
      for (int j = p + 1; j < q; ++j) rotate(A(p, j), A(j, q), s, tau);
      for (int j = q + 1; j < 3; ++j) rotate(A(p, j), A(q, j), s, tau);
      for (int j = 0; j < 3; ++j) rotate(V(j, p), V(j, q), s, tau);
    }
    // Rebuilding d from the sweep's starting diagonal plus the summed changes keeps rounding
    // errors from piling up.
    for (int i = 0; i < 3; ++i) {
      b[i] += z[i];
      d[i] = b[i];
      z[i] = 0.0;
    }
  }
}

}  // namespace

bool symmetricEigen3(const std::array<double, 9>& matrix, std::array<double, 9>& eigenvectors,
                     std::array<double, 3>& eigenvalues) {
  // The rotations read the upper triangle; of the caller's matrix the lower one is meant.
  double a[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[3 * r + c] = matrix[3 * c + r];
  double v[9];
  double d[3];
  const bool converged = jacobi(a, v, d);
  if (converged) {
    for (int k = 0; k < 2; ++k) {
      int best = k;
      for (int j = k + 1; j < 3; ++j)
        if (d[j] >= d[best]) best = j;
      if (best == k) continue;
      std::swap(d[k], d[best]);
      for (int r = 0; r < 3; ++r) std::swap(v[3 * r + k], v[3 * r + best]);
    }
    for (int c = 0; c < 3; ++c) {
      int nonNegative = 0;
      for (int r = 0; r < 3; ++r) nonNegative += v[3 * r + c] >= 0.0 ? 1 : 0;
      // At most one component is >= 0 here, so negation makes at least two positive.
      if (nonNegative < 2)
        for (int r = 0; r < 3; ++r) v[3 * r + c] = -v[3 * r + c];
    }
  }
  for (int k = 0; k < 3; ++k) {
    eigenvalues[k] = d[k];
    for (int r = 0; r < 3; ++r) eigenvectors[3 * k + r] = v[3 * r + k];
  }
  return converged;
}

}  // namespace KVT
