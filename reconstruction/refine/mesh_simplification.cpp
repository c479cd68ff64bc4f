/*
 * Evaluates a packed quadric at a point, finds its minimum, and tests whether a triangle turns
 * over; the cost and placement in the header build on these results.
 */
#include "reconstruction/refine/mesh_simplification.h"

#include "reconstruction/core/symmetric_eigen3.h"

namespace KVT {

double quadricError(const QuadricEntries& q, double weight, const QuadricPoint& p) {
  if (weight <= 0) return 0;
  const double x = p.x(), y = p.y(), z = p.z();
  const double e =
      2 * (q[0] * x * y + q[1] * x * z + q[2] * x + q[3] * y * z + q[4] * y + q[5] * z) +
      q[6] * x * x + q[7] * y * y + q[8] * z * z + q[9];
  return e < 0 ? 0 : e / weight;
}

std::optional<QuadricPoint> minimizeQuadric(const QuadricEntries& q, const QuadricPoint& m,
                                            double threshold) {
  // Unpacks the 3x3 block row by row; its diagonal sits at entries 6, 7 and 8.
  const std::array<double, 9> a = {q[6], q[0], q[1], q[0], q[7], q[3], q[1], q[3], q[8]};
  std::array<double, 9> vectors{};
  std::array<double, 3> values{};
  symmetricEigen3(a, vectors, values);  // its convergence flag does not matter here
  if (!(values[0] > 0)) return std::nullopt;
  const double m3[3] = {m.x(), m.y(), m.z()};
  const double b[3] = {q[2], q[4], q[5]};
  double r[3];  // -(A m + b)
  for (int i = 0; i < 3; ++i)
    r[i] = -(a[3 * i] * m3[0] + a[3 * i + 1] * m3[1] + a[3 * i + 2] * m3[2] + b[i]);
  double p[3] = {m3[0], m3[1], m3[2]};
  for (int k = 0; k < 3; ++k) {
    // The first direction is used whatever the threshold. With eigenvalues 1 and 1e-6 and
    // threshold 0.001, the second is skipped, so p keeps m's position along it instead of jumping
    // far away.
    if (k > 0 && !(values[k] > threshold * values[0])) continue;
    const double* e = &vectors[3 * k];
    const double c = (r[0] * e[0] + r[1] * e[1] + r[2] * e[2]) / values[k];
    for (int i = 0; i < 3; ++i) p[i] += c * e[i];
  }
  return QuadricPoint(p[0], p[1], p[2]);
}

bool wouldFlip(const QuadricPoint& o, const QuadricPoint& p, const QuadricPoint& a,
               const QuadricPoint& b) {
  const auto ab = a - b;
  // Compares the normals before and after the move; the strict test lets a degenerate result,
  // product 0, count as not flipped.
  return CGAL::cross_product(ab, o - b) * CGAL::cross_product(ab, p - b) < 0;
}

}  // namespace KVT
