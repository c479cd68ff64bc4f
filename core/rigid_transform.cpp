#include "core/rigid_transform.h"

namespace KVT {

RigidTransform RigidTransform::inverse() const {
  const Vec3 rc = rotation * center;
  return {rotation.transposed(), {-rc[0], -rc[1], -rc[2]}};
}

std::array<double, 12> RigidTransform::toMatrix3x4() const {
  const Vec3 rc = rotation * center;
  std::array<double, 12> p{};
  for (int i = 0; i < 9; ++i) p[i] = rotation.elements()[i];
  for (int r = 0; r < 3; ++r) p[9 + r] = -rc[r];
  return p;
}

RigidTransform RigidTransform::compose(const RigidTransform& other) const {
  return {rotation * other.rotation, other.center + other.rotation.transposed() * center};
}

KVT::Affine_3 composeWithPose(const KVT::Affine_3& m, const RigidTransform& pose) {
  const KVT::Matrix_3 ar = m.matrix * pose.rotation;
  const Vec3 arc = ar * pose.center;
  return KVT::Affine_3(
      ar, {m.translation[0] - arc[0], m.translation[1] - arc[1], m.translation[2] - arc[2]});
}

}  // namespace KVT
