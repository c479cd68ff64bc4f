#include "at/base/similarity.h"

#include <cmath>
#include <stdexcept>

namespace KVT {

namespace {

bool isFinite(const Vec3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Vec3 mean(const std::vector<Vec3>& points) {
  Vec3 sum{0, 0, 0};
  for (const Vec3& p : points) sum = sum + p;
  return (1.0 / static_cast<double>(points.size())) * sum;
}

// Below this ratio of its second to its first singular value the cross-covariance has rank 1:
// the points lie on a line (up to rounding), which leaves the rotation about it free.
constexpr double kRankTolerance = 1e-9;

}  // namespace

std::optional<Similarity> estimateSimilarity(const std::vector<Vec3>& source,
                                             const std::vector<Vec3>& target) {
  if (source.size() != target.size())
    throw std::invalid_argument("estimateSimilarity: point lists of different lengths");
  const size_t n = source.size();
  if (n < 3) return std::nullopt;
  for (size_t i = 0; i < n; ++i)
    if (!isFinite(source[i]) || !isFinite(target[i])) return std::nullopt;

  const Vec3 meanSource = mean(source), meanTarget = mean(target);
  double variance = 0;
  KVT::Matrix_3 covariance;
  for (size_t i = 0; i < n; ++i) {
    const Vec3 a = source[i] - meanSource, b = target[i] - meanTarget;
    variance += dot(a, a);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) covariance(r, c) += b[r] * a[c];
  }
  variance /= static_cast<double>(n);
  covariance = covariance * (1.0 / static_cast<double>(n));
  if (!(variance > 0)) return std::nullopt;

  KVT::Matrix_3 u, vt;
  Vec3 d;
  if (!covariance.svd(u, d, vt)) return std::nullopt;
  if (!(d[0] > 0) || !(d[1] > kRankTolerance * d[0])) return std::nullopt;

  // The sign of the smallest axis keeps the rotation proper. Taken from the singular vectors
  // rather than from the sign of det(covariance): for nearly coplanar points (the camera centres
  // of a level flight) that determinant is rounding noise and its sign would make a mirror.
  const double c = u.determinant() * vt.determinant() < 0 ? -1.0 : 1.0;
  KVT::Matrix_3 diagonal = KVT::Matrix_3::identity();
  diagonal(2, 2) = c;
  Similarity result;
  result.rotation = u * diagonal * vt;
  result.scale = (d[0] + d[1] + c * d[2]) / variance;
  // s R (meanSource - C) = meanTarget.
  result.center = meanSource - (1.0 / result.scale) * (result.rotation.transposed() * meanTarget);
  if (!isFinite(result.center) || !std::isfinite(result.scale)) return std::nullopt;
  return result;
}

}  // namespace KVT
