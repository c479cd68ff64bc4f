#pragma once

#include <array>

#include "core/affine3.h"
#include "core/matrix3.h"

namespace KVT {

// A rotation R and a centre X0: a point X maps to R (X - X0). The rotation is held column by
// column (row r, column c at index 3c + r). A default transform is all zeros, which poses use
// for "no orientation yet"; identity() is the neutral transform.
struct RigidTransform {
  KVT::Matrix_3 rotation;
  Vec3 center{0.0, 0.0, 0.0};

  static RigidTransform identity() { return {KVT::Matrix_3::identity(), {0.0, 0.0, 0.0}}; }

  Vec3 apply(const Vec3& x) const { return rotation * (x - center); }
  Vec3 operator()(const Vec3& x) const { return apply(x); }
  // R v: a direction turned into the target frame (the centre plays no part).
  Vec3 rotate(const Vec3& v) const { return rotation * v; }
  // The 3x4 matrix [R | -R X0], column by column: the projection matrix of a camera with this pose
  // and ideal intrinsics.
  std::array<double, 12> toMatrix3x4() const;
  // The inverse map for an orthonormal rotation: R^T and centre -R X0, so x maps to R^T x + X0.
  RigidTransform inverse() const;
  // The transform that maps x to this(other(x)): rotation R R_other, centre
  // C_other + R_other^T C (for an orthonormal R_other).
  RigidTransform compose(const RigidTransform& other) const;

  bool operator==(const RigidTransform& o) const {
    return rotation == o.rotation && center == o.center;
  }
  bool operator!=(const RigidTransform& o) const { return !(*this == o); }
};

// M [R | -R X0] for M = [A | a]: [A R | a - A R X0], the matrix applied after the transform.
KVT::Affine_3 composeWithPose(const KVT::Affine_3& m, const RigidTransform& pose);

}  // namespace KVT
