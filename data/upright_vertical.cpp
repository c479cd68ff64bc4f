#include "data/upright_vertical.h"

#include <Eigen/Dense>
#include <cmath>

namespace lvx::data {

std::optional<KVT::Vec3> uprightVertical(const std::vector<KVT::Matrix_3>& rotations) {
  if (rotations.size() < 2) return std::nullopt;
  Eigen::Matrix3d rows = Eigen::Matrix3d::Zero();
  Eigen::Vector3d down = Eigen::Vector3d::Zero();
  for (const KVT::Matrix_3& r : rotations) {
    const KVT::Vec3 x = r.row(0), y = r.row(1);
    const Eigen::Vector3d e(x[0], x[1], x[2]);
    rows += e * e.transpose();
    down += Eigen::Vector3d(y[0], y[1], y[2]);
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(rows);
  if (eigen.info() != Eigen::Success) return std::nullopt;
  // Ascending: the smallest is the vertical's; the middle one measures how far the rows' directions
  // spread about the mean one, at least sin^2 5 degrees of them for the vertical to stand out.
  const double limit = std::pow(std::sin(5 * 3.14159265358979323846 / 180), 2);
  if (eigen.eigenvalues()[1] < limit * double(rotations.size())) return std::nullopt;
  Eigen::Vector3d up = eigen.eigenvectors().col(0);
  if (up.dot(down) > 0) up = -up;
  for (const KVT::Matrix_3& r : rotations) {
    const KVT::Vec3 x = r.row(0);
    if (std::abs(up.dot(Eigen::Vector3d(x[0], x[1], x[2]))) >
        std::sin(10 * 3.14159265358979323846 / 180))
      return std::nullopt;
  }
  return KVT::Vec3{up[0], up[1], up[2]};
}

}  // namespace lvx::data
