#pragma once

// The tests by which a match agrees with a relative pose or a 3x3 transfer model, and the area of
// a convex hull that caps a pose's score.

#include <optional>
#include <vector>

#include "at/base/keypoint_match.h"
#include "core/rigid_transform.h"
#include "data/distortion.h"

namespace KVT {

// The epipolar test of a pose that respects cheirality: a second point agrees with a first one
// when it lies near the image, in the second photo, of the part of the first point's viewing ray
// that lies in front of the second camera.
class EpipolarSegmentTest {
 public:
  // The image of a viewing ray: nothing, a point, a segment from `source` to `target`, or a ray
  // from `source` through `target`.
  struct RayImage {
    enum Kind { kNothing, kPoint, kSegment, kRay } kind = kNothing;
    KVT::Vec2 source{0, 0};
    KVT::Vec2 target{0, 0};
  };

  explicit EpipolarSegmentTest(const KVT::RigidTransform& pose);

  RayImage imageOfRay(double x, double y) const;
  // Squared distance of (x2, y2) to the image of the ray of (x1, y1); nothing when that image is
  // empty.
  std::optional<double> squaredDistance(const PointCorrespondence& c) const;
  // Whether that distance exists and is at most `squaredThreshold`, the threshold scaled by
  // (|p1| + 1) (|p2| + 1) when `largeDistortion` is set.
  bool isInlier(const PointCorrespondence& c, double squaredThreshold, bool largeDistortion) const;

 private:
  KVT::Matrix_3 r_;
  KVT::Vec3 c_;
  KVT::Vec3 t_;  // -R c
};

// Squared distance of (x2, y2) to the point that m transfers (x1, y1) to.
double squaredTransferError(const KVT::Matrix_3& m, const PointCorrespondence& c);

// The symmetric transfer test of model m (with its inverse): both transferred points in front
// (non-negative third coordinate) and within `squaredThreshold2` of (x2, y2) forwards and
// `squaredThreshold1` of (x1, y1) backwards; both thresholds scaled by (|p1| + 1) (|p2| + 1)
// when `largeDistortion` is set. A value that is not a number fails.
bool isTransferInlier(const KVT::Matrix_3& m, const KVT::Matrix_3& inverse,
                      const PointCorrespondence& c, double squaredThreshold1,
                      double squaredThreshold2, bool largeDistortion);

// Area of the convex hull of the points (exact predicates); 0 for fewer than three points or a
// hull without area.
double convexHullArea(const std::vector<KVT::Vec2>& points);

}  // namespace KVT
