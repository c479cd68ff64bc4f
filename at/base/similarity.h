#pragma once

// A 3D similarity and its closed-form least-squares fit to corresponding points.

#include <optional>
#include <vector>

#include "core/matrix3.h"

namespace KVT {

// Rotation R (proper, column by column like RigidTransform), centre C and scale s: a point x of
// the source frame maps to s R (x - C).
struct Similarity {
  KVT::Matrix_3 rotation = KVT::Matrix_3::identity();
  Vec3 center{0, 0, 0};
  double scale = 1;

  Vec3 apply(const Vec3& x) const { return scale * (rotation * (x - center)); }
};

// The similarity that maps the source points onto the target points (the i-th onto the i-th) in
// the least-squares sense, always a proper rotation with a positive scale (a mirrored copy leaves
// residuals instead). Nothing when the points cannot fix one: fewer than 3, sources or targets
// all at one place or on one line, or values that are not finite. Throws std::invalid_argument
// when the lists differ in length.
std::optional<Similarity> estimateSimilarity(const std::vector<Vec3>& source,
                                             const std::vector<Vec3>& target);

}  // namespace KVT
