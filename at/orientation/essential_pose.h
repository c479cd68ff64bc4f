#pragma once

#include <array>
#include <optional>

#include "at/base/keypoint_match.h"
#include "core/rigid_transform.h"

namespace KVT {

// Relative poses (R, c) map a point X of the first camera's frame to R (X - c) in the second
// camera's frame; their scale is arbitrary. None of these functions throws or prints: a failure is
// an empty result.

// The depth (z in the first camera's frame) of the point on the ray of (x1, y1) whose image
// through P = [R | t] (3x4, column by column) is (x2, y2).
double depthAlongFirstRay(const std::array<double, 12>& p, const PointCorrespondence& m);

// The first of the four poses of E that puts m in front of both cameras, its centre of length
// (s0 + s1) / 2 (the mean of E's two largest singular values). Nothing when those two differ by
// more than a factor 1.2, or when no pose passes.
std::optional<KVT::RigidTransform> decomposeEssential(const KVT::Matrix_3& e,
                                                      const PointCorrespondence& m);

// The pose of E chosen on the first correspondence of the sample, kept only when every
// correspondence of [first, last) lies in front of the first camera (depth > 0) and not behind the
// second (depth >= 0). Nothing for an empty range.
std::optional<KVT::RigidTransform> poseFromEssential(const KVT::Matrix_3& e,
                                                     const PointCorrespondence* first,
                                                     const PointCorrespondence* last);

// The pose with the known rotation r whose centre direction explains both correspondences: the
// intersection of their epipolar planes, signed so that all four depths are positive. Nothing when
// the depths differ in sign, are zero (both on one epipolar plane) or are not numbers.
std::optional<KVT::RigidTransform> solveTwoPoint(const KVT::Matrix_3& r,
                                                 const PointCorrespondence& a,
                                                 const PointCorrespondence& b);

}  // namespace KVT
