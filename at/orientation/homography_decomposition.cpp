/*
 * Turns a plane homography into candidate relative poses and thins them out with a sample. The
 * singular values and the sign of the two determinants choose a closed-form case, whose rotation,
 * translation and normal are then carried back through U and V. Poses and normals are parallel
 * lists, so index i in one belongs to index i in the other, and filtering moves both together.
 */
#include "at/orientation/homography_decomposition.h"

#include <cmath>

namespace KVT {

void decomposeHomography(const KVT::Matrix_3& h, std::vector<KVT::RigidTransform>& poses,
                         std::vector<KVT::Vec3>& normals) {
  KVT::Matrix_3 u, vt;
  KVT::Vec3 d{};
  if (!h.svd(u, d, vt)) return;
  const double d1 = d[0], d2 = d[1], d3 = d[2];
  const KVT::Matrix_3 v = vt.transposed();
  const double s = u.determinant() * v.determinant();
  const double tau = std::sqrt((d1 * d1 - d2 * d2) * (d2 * d2 - d3 * d3));
  // Cancels a negative determinant product, so that r below has determinant +1.
  const double epsilon = s > 0 ? 1.0 : -1.0;

  const auto family = [&](const KVT::Matrix_3& rp, const KVT::Vec3& tp, const KVT::Vec3& np) {
    const KVT::Matrix_3 r = u * rp * vt * epsilon;
    // Converts the translation t to a centre, since R (X - c) = R X + t.
    const KVT::Vec3 c = -1.0 * (r.transposed() * (u * tp));
    const KVT::Vec3 n = v * np;
    // Negating both c and n leaves their dot product unchanged, so one test decides the pair.
    if (d1 - d2 * KVT::dot(c, n) - d3 > 0) {
      poses.push_back({r, c});
      normals.push_back(n);
      poses.push_back({r, -1.0 * c});
      normals.push_back(-1.0 * n);
    }
  };

  if (s > 0 && tau == 0) {
    poses.push_back({u * vt, {0, 0, 0}});
    normals.push_back({0, 0, 0});
    return;
  }
  if (s > 0) {
    // For d = (2, 1, 0.5), tau is 1.5 and den 2.5, giving cosT = 0.8 and sinT = 0.6.
    const double den = d2 * (d1 + d3);
    const double cosT = (d1 * d3 + d2 * d2) / den;
    const double sinT = tau / den;
    const double a = std::sqrt((d1 - d3) * (d1 * d1 - d2 * d2) / (d1 + d3)) / d2;
    const double b = std::sqrt((d1 - d3) * (d2 * d2 - d3 * d3) / (d1 + d3)) / d2;
    family(KVT::Matrix_3::fromRows(cosT, 0, -sinT, 0, 1, 0, sinT, 0, cosT), {a, 0, -b}, {a, 0, b});
    family(KVT::Matrix_3::fromRows(cosT, 0, sinT, 0, 1, 0, -sinT, 0, cosT), {a, 0, b}, {a, 0, -b});
    return;
  }
  const double den = (d1 - d3) * d2;
  const double cosP = (d1 * d3 - d2 * d2) / den;
  const double sinP = tau / den;
  const double a = std::sqrt((d1 + d3) * (d1 * d1 - d2 * d2) / (d1 - d3)) / d2;
  const double b = std::sqrt((d1 + d3) * (d2 * d2 - d3 * d3) / (d1 - d3)) / d2;
  family(KVT::Matrix_3::fromRows(cosP, 0, sinP, 0, -1, 0, sinP, 0, -cosP), {a, 0, b}, {a, 0, b});
  // With sinP zero, a or b is zero too, and the second family would only repeat the first.
  if (sinP != 0)
    family(KVT::Matrix_3::fromRows(cosP, 0, -sinP, 0, -1, 0, -sinP, 0, -cosP), {a, 0, -b},
           {a, 0, -b});
}

void posesFromHomography(const KVT::Matrix_3& h, std::vector<KVT::RigidTransform>& poses,
                         std::vector<KVT::Vec3>& normals, const PointCorrespondence* first,
                         const PointCorrespondence* last) {
  // The estimators keep these lists across their rounds: survivors of an earlier homography left
  // in them would be scored again in every later round.
  poses.clear();
  normals.clear();
  decomposeHomography(h, poses, normals);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < poses.size(); ++i) {
    const KVT::Vec3& n = normals[i];
    bool visible = true;
    // A zero normal would give 0 > 0 and lose the pure rotation.
    if (!(n[0] == 0 && n[1] == 0 && n[2] == 0))
      for (const PointCorrespondence* c = first; c != last && visible; ++c)
        visible = n[0] * c->x1 + n[1] * c->y1 + n[2] > 0;
    if (!visible) continue;
    // kept never exceeds i, so no unread candidate is overwritten.
    poses[kept] = poses[i];
    normals[kept] = normals[i];
    ++kept;
  }
  poses.resize(kept);
  normals.resize(kept);
}

}  // namespace KVT
