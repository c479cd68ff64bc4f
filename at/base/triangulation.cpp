/*
 * Solves for the point that best fits all observations by building 3x3 normal equations, solving
 * them and repeating with new weights. Each pass uses the depths found by the one before it, and
 * leaves its depth range and squared error in the input structure.
 */
#include "at/base/triangulation.h"

#include <cmath>
#include <limits>

namespace KVT {

namespace {

bool isFinite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Rounding leaves a rank-deficient normal matrix with a tiny determinant rather than 0; a
// determinant this small against the matrix's scale means no independent third direction.
constexpr double kRelativeSingularity = 1e-13;

}  // namespace

std::optional<Vec3> triangulatePoint(TriangulationInput& input, int iterations) {
  if (iterations < 1 || input.observations.empty()) return std::nullopt;
  std::vector<double> weights(input.observations.size(), 1.0);
  Vec3 X{0, 0, 0};
  for (int iteration = 0; iteration < iterations; ++iteration) {
    KVT::Matrix_3 N;
    Vec3 r{0, 0, 0};
    for (size_t k = 0; k < input.observations.size(); ++k) {
      const TriangulationObservation& o = input.observations[k];
      const KVT::Affine_3& P = o.projection;
      const double w = weights[k];
      const Vec3 p1 = P.matrix.row(0), p2 = P.matrix.row(1), p3 = P.matrix.row(2);
      const double x = o.point[0], y = o.point[1];
      // The projection x = (p1.X + t1) / (p3.X + t3) multiplied out gives (p1 - x p3).X = x t3 -
      // t1, which is linear in X. The row for y is built alike.
      const Vec3 a1 = w * (p1 - x * p3);
      const Vec3 a2 = w * (p2 - y * p3);
      const double b1 = x * P.translation[2] - P.translation[0];
      const double b2 = y * P.translation[2] - P.translation[1];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) N(i, j) += a1[i] * a1[j] + a2[i] * a2[j];
      // a1 and a2 already carry one factor w; the second one gives the right side the same w^2 as
      // N.
      r = r + w * (b1 * a1 + b2 * a2);
    }
    double scale = 0;
    for (double e : N.elements()) scale += e * e;
    scale = std::sqrt(scale);
    const double det = N.determinant();
    // A 3x3 determinant grows with the cube of the entries, so the limit does too. The negated
    // comparison also turns away NaN.
    if (!(std::abs(det) > kRelativeSingularity * scale * scale * scale)) return std::nullopt;
    const std::optional<KVT::Matrix_3> inverse = N.inverse();
    if (!inverse) return std::nullopt;
    X = *inverse * r;
    if (!isFinite(X)) return std::nullopt;

    // Starting afresh in each pass keeps earlier solves out of the statistics.
    input.minDepth = std::numeric_limits<double>::max();
    input.maxDepth = -std::numeric_limits<double>::max();
    input.squaredError = 0;
    for (size_t k = 0; k < input.observations.size(); ++k) {
      const TriangulationObservation& o = input.observations[k];
      const double d = o.projection.applyRow(2, X);
      const double ex = o.point[0] - o.projection.applyRow(0, X) / d;
      const double ey = o.point[1] - o.projection.applyRow(1, X) / d;
      input.squaredError += ex * ex + ey * ey;
      input.minDepth = std::min(input.minDepth, d);
      input.maxDepth = std::max(input.maxDepth, d);
      // A row's residual is the pixel error times the depth: 1 pixel at depth 10 counts as 10.
      // Dividing by the depth makes the next solve minimise nearly pixels. At depth 0 the former
      // weight stays.
      if (d != 0) weights[k] = 1 / d;
    }
  }
  return X;
}

}  // namespace KVT
