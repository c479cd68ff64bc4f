/*
 * Fits a homography or an affine map to a range of point correspondences. Both solvers shift and
 * scale each side on its own, write two linear equations per correspondence and solve for the
 * matrix entries. The two normalising transforms are then multiplied in so that the result acts on
 * the original coordinates. The normalisation divides without checking, so its result must pass
 * the usable test before a system is built from it.
 */
#include "at/orientation/transfer_solvers.h"

#include <cmath>

#include "at/orientation/dense_matrix.h"

namespace KVT {

namespace {

// The mean must be complete before the spread can be summed, hence two passes. An empty range
// would divide 0 by 0.
template <typename Point>
NormalizingTransform normalizing(const PointCorrespondence* first, const PointCorrespondence* last,
                                 Point point) {
  const double n = static_cast<double>(last - first);
  NormalizingTransform t;
  double mx = 0, my = 0;
  for (const PointCorrespondence* c = first; c != last; ++c) {
    const KVT::Vec2 p = point(*c);
    mx += p[0];
    my += p[1];
  }
  mx /= n;
  my /= n;
  double sum = 0;
  for (const PointCorrespondence* c = first; c != last; ++c) {
    const KVT::Vec2 p = point(*c);
    sum += (p[0] - mx) * (p[0] - mx) + (p[1] - my) * (p[1] - my);
  }
  // Points (0, 0) and (4, 0) have mean (2, 0) and sum 8, so s = sqrt(8 / 4), about 1.414.
  const double s = std::sqrt(sum / (2 * n));
  t.mean = {mx, my};
  t.scale = s;
  t.transform = KVT::Matrix_3::fromRows(1 / s, 0, -mx / s, 0, 1 / s, -my / s, 0, 0, 1);
  return t;
}

// A point set the fits can normalise: finite, with some spread.
bool usable(const NormalizingTransform& t) {
  // A scale such as 1e-310 is positive and finite, yet its reciprocal overflows, so that is tested
  // too.
  return std::isfinite(t.scale) && t.scale > 0 && std::isfinite(t.mean[0]) &&
         std::isfinite(t.mean[1]) && std::isfinite(1 / t.scale);
}

double thirdCoordinate(const KVT::Matrix_3& h, const PointCorrespondence& c) {
  return h(2, 0) * c.x1 + h(2, 1) * c.y1 + h(2, 2);
}

}  // namespace

NormalizingTransform normalizingTransformFirst(const PointCorrespondence* first,
                                               const PointCorrespondence* last) {
  return normalizing(first, last, [](const PointCorrespondence& c) {
    return KVT::Vec2{c.x1, c.y1};
  });
}

NormalizingTransform normalizingTransformSecond(const PointCorrespondence* first,
                                                const PointCorrespondence* last) {
  return normalizing(first, last, [](const PointCorrespondence& c) {
    return KVT::Vec2{c.x2, c.y2};
  });
}

std::optional<KVT::Matrix_3> solveFourPoint(const PointCorrespondence* first,
                                            const PointCorrespondence* last) {
  const int n = static_cast<int>(last - first);
  if (n <= 3) return std::nullopt;
  const NormalizingTransform t1 = normalizingTransformFirst(first, last);
  const NormalizingTransform t2 = normalizingTransformSecond(first, last);
  if (!usable(t1) || !usable(t2)) return std::nullopt;

  KVT::Matrix<double> a(2 * n, 9);
  for (int k = 0; k < n; ++k) {
    const PointCorrespondence& c = first[k];
    const double x1 = (c.x1 - t1.mean[0]) / t1.scale, y1 = (c.y1 - t1.mean[1]) / t1.scale;
    const double x2 = (c.x2 - t2.mean[0]) / t2.scale, y2 = (c.y2 - t2.mean[1]) / t2.scale;
    // Each row is a transfer equation multiplied out: x2 (h6 x1 + h7 y1 + h8) - (h0 x1 + h1 y1 +
    // h2) = 0, and likewise for y2.
    const double r0[9] = {-x1, -y1, -1, 0, 0, 0, x2 * x1, x2 * y1, x2};
    const double r1[9] = {0, 0, 0, -x1, -y1, -1, y2 * x1, y2 * y1, y2};
    for (int j = 0; j < 9; ++j) {
      a(2 * k, j) = r0[j];
      a(2 * k + 1, j) = r1[j];
    }
  }
  // Only Vt is needed: U, which the null vector does not use, is not computed.
  KVT::Matrix<double> vt;
  KVT::Vector<double> s;
  if (!a.svd(s, vt)) return std::nullopt;
  // Nine entries known up to scale need rank 8. Comparing with the largest singular value keeps
  // the test independent of the overall size of the entries.
  if (s[7] < 1e-10 * s[0]) return std::nullopt;
  const KVT::Vector<double> h = vt.row(8);
  const KVT::Matrix_3 hn =
      KVT::Matrix_3::fromRows(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]);
  const std::optional<KVT::Matrix_3> t2Inverse = t2.transform.inverse();
  if (!t2Inverse) return std::nullopt;
  KVT::Matrix_3 result = *t2Inverse * hn * t1.transform;
  // Negating the matrix leaves the mapping unchanged. Third coordinates -0.6 and -0.4 become 0.6
  // and 0.4 and pass, while 0.6 and -0.4 fail in the loop below whichever sign is taken.
  if (!(thirdCoordinate(result, *first) >= 0)) result = result * -1.0;
  for (const PointCorrespondence* c = first + 1; c != last; ++c)
    if (!(thirdCoordinate(result, *c) >= 0)) return std::nullopt;
  return result;
}

std::optional<KVT::Matrix_3> solveAffine(const PointCorrespondence* first,
                                         const PointCorrespondence* last) {
  const int n = static_cast<int>(last - first);
  if (n < 3) return std::nullopt;
  const NormalizingTransform t1 = normalizingTransformFirst(first, last);
  const NormalizingTransform t2 = normalizingTransformSecond(first, last);
  if (!usable(t1) || !usable(t2)) return std::nullopt;

  // Only the non-zero entries are written below, so the matrix has to start out as zeros.
  KVT::Matrix<double> a(2 * n, 6);
  KVT::Vector<double> b(2 * n);
  for (int k = 0; k < n; ++k) {
    const PointCorrespondence& c = first[k];
    const double x1 = (c.x1 - t1.mean[0]) / t1.scale, y1 = (c.y1 - t1.mean[1]) / t1.scale;
    a(2 * k, 0) = x1;
    a(2 * k, 1) = y1;
    a(2 * k, 2) = 1;
    a(2 * k + 1, 3) = x1;
    a(2 * k + 1, 4) = y1;
    a(2 * k + 1, 5) = 1;
    b[2 * k] = (c.x2 - t2.mean[0]) / t2.scale;
    b[2 * k + 1] = (c.y2 - t2.mean[1]) / t2.scale;
  }
  // Three matches give a square 6 x 6 system. Its determinant is, up to sign, the square of the 3
  // x 3 determinant with rows (x1, y1, 1), so the limit corresponds to 1e-5 there.
  if (n == 3 && std::abs(a.determinant()) < 1e-10) return std::nullopt;
  const KVT::Vector<double> p = a.solve(b);
  const KVT::Matrix_3 m = KVT::Matrix_3::fromRows(p[0], p[1], p[2], p[3], p[4], p[5], 0, 0, 1);
  const std::optional<KVT::Matrix_3> t2Inverse = t2.transform.inverse();
  if (!t2Inverse) return std::nullopt;
  return *t2Inverse * m * t1.transform;
}

}  // namespace KVT
