#pragma once

#include <array>
#include <optional>

namespace KVT {

// A 3D point or vector of doubles (x, y, z).
using Vec3 = std::array<double, 3>;

// 3x3 matrix of doubles held column by column: the element of row r and column c is at index
// 3c + r. A default matrix is all zeros (the "not set" rotation of poses).
class Matrix_3 {
 public:
  Matrix_3() : m_{} {}
  // Nine elements in storage order (column by column).
  explicit Matrix_3(const std::array<double, 9>& columnMajor) : m_(columnMajor) {}

  static Matrix_3 identity();
  // Nine elements row by row, as matrices are usually written.
  static Matrix_3 fromRows(double m00, double m01, double m02, double m10, double m11, double m12,
                           double m20, double m21, double m22);
  // The matrix whose columns are the three vectors.
  static Matrix_3 fromColumns(const KVT::Vec3& c0, const KVT::Vec3& c1, const KVT::Vec3& c2);

  double operator()(int r, int c) const { return m_[3 * c + r]; }
  double& operator()(int r, int c) { return m_[3 * c + r]; }
  // Storage order access (column by column), for the binary file forms and LAPACK.
  const std::array<double, 9>& elements() const { return m_; }
  std::array<double, 9>& elements() { return m_; }
  const double* data() const { return m_.data(); }
  double* data() { return m_.data(); }

  KVT::Vec3 row(int r) const { return {m_[r], m_[3 + r], m_[6 + r]}; }
  KVT::Vec3 column(int c) const { return {m_[3 * c], m_[3 * c + 1], m_[3 * c + 2]}; }

  Matrix_3 transposed() const;
  double determinant() const;
  // Inverse by cofactors; nothing when the determinant is exactly 0.
  std::optional<Matrix_3> inverse() const;
  bool isZero() const;

  // Singular value decomposition this = U diag(s) Vt with LAPACK's DGESDD (all of U and Vt,
  // singular values in decreasing order). False when DGESDD reports a failure.
  bool svd(Matrix_3& u, KVT::Vec3& singularValues, Matrix_3& vt) const;

  Matrix_3 operator*(const Matrix_3& o) const;
  KVT::Vec3 operator*(const KVT::Vec3& v) const;
  Matrix_3 operator*(double s) const;
  Matrix_3 operator+(const Matrix_3& o) const;
  Matrix_3 operator-(const Matrix_3& o) const;
  bool operator==(const Matrix_3& o) const { return m_ == o.m_; }
  bool operator!=(const Matrix_3& o) const { return m_ != o.m_; }

 private:
  std::array<double, 9> m_;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double norm(const Vec3& v);
double dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);

}  // namespace KVT
