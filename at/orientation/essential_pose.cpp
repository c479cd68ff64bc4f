/*
 * Recovers the rotation and centre of a second view relative to a first, from an essential matrix
 * or from a known rotation and two correspondences. The algebra leaves signs or rotations open,
 * and the depths of the points settle them: a pose is kept only if the points lie in front of both
 * views. The same depth function serves both views by taking the inverse pose and the swapped
 * correspondence.
 */
#include "at/orientation/essential_pose.h"

#include <algorithm>
#include <cmath>

namespace KVT {

namespace {

// [R | -R c], the matrix of pose (R, c); and [R^T | c], the one of its inverse.
std::array<double, 12> poseMatrix(const KVT::Matrix_3& r, const KVT::Vec3& c) {
  return KVT::RigidTransform{r, c}.toMatrix3x4();
}

std::array<double, 12> inversePoseMatrix(const KVT::Matrix_3& r, const KVT::Vec3& c) {
  std::array<double, 12> p{};
  const KVT::Matrix_3 rt = r.transposed();
  for (int i = 0; i < 9; ++i) p[i] = rt.elements()[i];
  for (int i = 0; i < 3; ++i) p[9 + i] = c[i];
  return p;
}

PointCorrespondence swapped(const PointCorrespondence& m) { return {m.x2, m.y2, m.x1, m.y1}; }

}  // namespace

double depthAlongFirstRay(const std::array<double, 12>& p, const PointCorrespondence& m) {
  const double r0 = p[0] * m.x1 + p[3] * m.y1 + p[6];
  const double r1 = p[1] * m.x1 + p[4] * m.y1 + p[7];
  const double r2 = p[2] * m.x1 + p[5] * m.y1 + p[8];
  const double g = r0 - m.x2 * r2;
  const double h = r1 - m.y2 * r2;
  if (std::abs(g) >= std::abs(h)) return (m.x2 * p[11] - p[9]) / g;
  return (m.y2 * p[11] - p[10]) / h;
}

std::optional<KVT::RigidTransform> decomposeEssential(const KVT::Matrix_3& e,
                                                      const PointCorrespondence& m) {
  KVT::Matrix_3 u, vt;
  KVT::Vec3 s{};
  if (!e.svd(u, s, vt)) return std::nullopt;
  // An essential matrix has two equal singular values. Here 1 and 0.9 pass, 1 and 0.8 do not; the
  // negated form also rejects NaN.
  if (!(s[0] <= 1.2 * s[1])) return std::nullopt;
  const double sigma = (s[0] + s[1]) / 2;
  // The cross product is, up to sign, the third right singular vector, so c has length sigma.
  const KVT::Vec3 c = sigma * KVT::cross(vt.row(0), vt.row(1));
  const KVT::Matrix_3 w = KVT::Matrix_3::fromRows(0, -1, 0, 1, 0, 0, 0, 0, 1);
  KVT::Matrix_3 r1 = u * w * vt;
  KVT::Matrix_3 r2 = u * w.transposed() * vt;
  // U or Vt may contain a reflection; negating a 3 x 3 orthogonal matrix of determinant -1 makes
  // it a rotation.
  if (r1.determinant() < 0) r1 = r1 * -1.0;
  if (r2.determinant() < 0) r2 = r2 * -1.0;
  const KVT::Vec3 minusC = -1.0 * c;
  const KVT::RigidTransform candidates[4] = {{r1, c}, {r2, c}, {r1, minusC}, {r2, minusC}};
  for (const KVT::RigidTransform& t : candidates) {
    if (!(depthAlongFirstRay(poseMatrix(t.rotation, t.center), m) > 0)) continue;
    if (depthAlongFirstRay(inversePoseMatrix(t.rotation, t.center), swapped(m)) > 0) return t;
  }
  return std::nullopt;
}

std::optional<KVT::RigidTransform> poseFromEssential(const KVT::Matrix_3& e,
                                                     const PointCorrespondence* first,
                                                     const PointCorrespondence* last) {
  // The first correspondence is read to choose the candidate, so the range must not be empty.
  if (first == last) return std::nullopt;
  const std::optional<KVT::RigidTransform> pose = decomposeEssential(e, *first);
  if (!pose) return std::nullopt;
  const std::array<double, 12> forward = poseMatrix(pose->rotation, pose->center);
  const std::array<double, 12> backward = inversePoseMatrix(pose->rotation, pose->center);
  for (const PointCorrespondence* m = first; m != last; ++m) {
    if (!(depthAlongFirstRay(forward, *m) > 0)) return std::nullopt;
    if (!(depthAlongFirstRay(backward, swapped(*m)) >= 0)) return std::nullopt;
  }
  return pose;
}

std::optional<KVT::RigidTransform> solveTwoPoint(const KVT::Matrix_3& r,
                                                 const PointCorrespondence& a,
                                                 const PointCorrespondence& b) {
  const KVT::Matrix_3 rt = r.transposed();
  // Both viewing rays, in the first view's frame, span a plane that contains c. So c is
  // perpendicular to both normals, which fixes it up to sign and scale.
  const auto planeNormal = [&](const PointCorrespondence& m) {
    return KVT::cross({m.x1, m.y1, 1.0}, rt * KVT::Vec3{m.x2, m.y2, 1.0});
  };
  KVT::Vec3 c = KVT::cross(planeNormal(a), planeNormal(b));
  const std::array<double, 12> forward = poseMatrix(r, c);
  const std::array<double, 12> backward = inversePoseMatrix(r, c);
  const double depths[4] = {depthAlongFirstRay(forward, a), depthAlongFirstRay(forward, b),
                            depthAlongFirstRay(backward, swapped(a)),
                            depthAlongFirstRay(backward, swapped(b))};
  // NaN has no order, so it must be excluded before minmax_element.
  for (double d : depths)
    if (!std::isfinite(d)) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(std::begin(depths), std::end(depths));
  // A positive product of the extremes means that all four depths share a sign. Depths of -4 to -1
  // give 4, and negating c makes them all positive; -1 and 2 give -2 and no pose.
  if (!(*lo * *hi > 0)) return std::nullopt;
  if (*lo < 0) c = -1.0 * c;
  return KVT::RigidTransform{r, c};
}

}  // namespace KVT
