/*
 * Builds, applies, inverts and composes maps x -> M x + t, handling the 3x3 part and the column
 * separately so that no fourth row is needed.
 */
#include "core/affine3.h"

namespace KVT {

Affine_3 Affine_3::fromRows(const std::array<double, 12>& rows) {
  Affine_3 p;
  // Column 3 lands in the translation: rows[7] is r = 1, c = 3, hence t1.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) p(r, c) = rows[4 * r + c];
  return p;
}

KVT::Vec3 Affine_3::apply(const KVT::Vec3& x) const { return matrix * x + translation; }

double Affine_3::applyRow(int r, const KVT::Vec3& x) const {
  return matrix(r, 0) * x[0] + matrix(r, 1) * x[1] + matrix(r, 2) * x[2] + translation[r];
}

std::optional<Affine_3> Affine_3::inverse() const {
  const std::optional<Matrix_3> inv = matrix.inverse();
  if (!inv) return std::nullopt;
  // Solving y = M x + t for x gives M^-1 y - M^-1 t.
  return Affine_3(*inv, -1.0 * (*inv * translation));
}

Affine_3 operator*(const Matrix_3& a, const Affine_3& p) {
  return Affine_3(a * p.matrix, a * p.translation);
}

Affine_3 operator*(const Affine_3& a, const Affine_3& b) {
  return Affine_3(a.matrix * b.matrix, a.matrix * b.translation + a.translation);
}

}  // namespace KVT
