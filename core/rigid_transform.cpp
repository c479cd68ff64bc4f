#include "core/rigid_transform.h"

namespace KVT {

RigidTransform RigidTransform::inverse() const {
  const Vec3 rc = rotation * center;
  return {rotation.transposed(), {-rc[0], -rc[1], -rc[2]}};
}

}  // namespace KVT
