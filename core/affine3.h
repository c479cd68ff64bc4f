#pragma once

#include <optional>

#include "core/matrix3.h"

namespace KVT {

// A 3x4 matrix [M | t] of doubles: the 3x3 part M, then the column t. Applied to a point X it
// gives M X + t. A default matrix is all zeros.
struct Affine_3 {
  Matrix_3 matrix;
  KVT::Vec3 translation{0.0, 0.0, 0.0};

  Affine_3() = default;
  Affine_3(const Matrix_3& m, const KVT::Vec3& t) : matrix(m), translation(t) {}
  // Twelve elements row by row: m00 m01 m02 t0, m10 m11 m12 t1, m20 m21 m22 t2.
  static Affine_3 fromRows(const std::array<double, 12>& rows);

  // Element of row r (0 to 2) and column c (0 to 3; column 3 is t).
  double operator()(int r, int c) const { return c == 3 ? translation[r] : matrix(r, c); }
  double& operator()(int r, int c) { return c == 3 ? translation[r] : matrix(r, c); }

  KVT::Vec3 apply(const KVT::Vec3& x) const;
  KVT::Vec3 operator()(const KVT::Vec3& x) const { return apply(x); }
  // Row r applied to x: m_r0 x + m_r1 y + m_r2 z + t_r.
  double applyRow(int r, const KVT::Vec3& x) const;

  // [M^-1 | -M^-1 t]; nothing when the determinant of M is exactly 0.
  std::optional<Affine_3> inverse() const;

  bool operator==(const Affine_3& o) const {
    return matrix == o.matrix && translation == o.translation;
  }
  bool operator!=(const Affine_3& o) const { return !(*this == o); }
};

// A P = [A M | A t]: a 3x3 map applied after the affine one (an image-plane change of a
// projection).
Affine_3 operator*(const Matrix_3& a, const Affine_3& p);

// [A | a] composed after [B | b]: [A B | A b + a].
Affine_3 operator*(const Affine_3& a, const Affine_3& b);

}  // namespace KVT
