/*
 * Decides which matches agree with a candidate pose or 3x3 transfer matrix, and scores poses. For
 * a pose, a first-image position becomes a point, segment or ray in the second image, and its
 * distance to the matched position is compared with a squared threshold; the inverse pose with
 * swapped positions covers the other direction. scorePose combines the inlier count with the area
 * the inliers cover, so a pose resting on a small patch scores low. Positions, thresholds and
 * image areas must share the same normalised units.
 */
#include "at/orientation/relative_pose_scoring.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/convex_hull_2.h>
#include <CGAL/squared_distance_2.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "at/orientation/relative_pose_ransac.h"

namespace KVT {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using HullKernel = CGAL::Exact_predicates_inexact_constructions_kernel;

double length(const PointCorrespondence& c, bool second) {
  return second ? std::sqrt(c.x2 * c.x2 + c.y2 * c.y2) : std::sqrt(c.x1 * c.x1 + c.y1 * c.y1);
}

// m (x, y, 1), inline: these tests are the inner loops of the estimators.
inline KVT::Vec3 transfer(const KVT::Matrix_3& m, double x, double y) {
  // Elements are stored column by column: a[0], a[3] and a[6] form the first row.
  const double* a = m.data();
  return {a[0] * x + a[3] * y + a[6], a[1] * x + a[4] * y + a[7], a[2] * x + a[5] * y + a[8]};
}

// The factor by which large-distortion thresholds grow away from the principal point.
double distortionScale(const PointCorrespondence& c) {
  // This multiplies squared thresholds: with both positions 0.5 from the centre it is 1.5 * 1.5 =
  // 2.25, so the allowed distance grows by a factor of 1.5.
  return (length(c, false) + 1) * (length(c, true) + 1);
}

}  // namespace

EpipolarSegmentTest::EpipolarSegmentTest(const KVT::RigidTransform& pose)
    : r_(pose.rotation), c_(pose.center) {
  const KVT::Vec3 rc = r_ * c_;
  // With t = -r c, the ray's point s * (x, y, 1) becomes t + s * d in the second camera's frame,
  // where d is the rotated ray.
  t_ = {-rc[0], -rc[1], -rc[2]};
}

EpipolarSegmentTest::RayImage EpipolarSegmentTest::imageOfRay(double x, double y) const {
  RayImage image;
  const KVT::Vec3 d = transfer(r_, x, y);
  // The image of the ray's far end. It is used below only where d[2] > 0, as otherwise that end is
  // not in front of the second camera.
  const KVT::Vec2 v{d[0] / d[2], d[1] / d[2]};
  if (c_[0] == 0 && c_[1] == 0 && c_[2] == 0) {
    if (d[2] > 0) image = {RayImage::kPoint, v, v};
    return image;
  }
  // The ray is trimmed before its point nearest to the second camera: s0 = -(t . d) / (d . d),
  // that is (c . (x, y, 1)) / |(x, y, 1)|^2, both vectors in one frame. (Taking c . d instead
  // mixes the two cameras' frames and trims seen points away: up to a third of the exact
  // matches of a pair turned by 40 degrees.)
  const double dc = -KVT::dot(t_, d);
  const double s0 = dc > 0 ? dc / KVT::dot(d, d) : 0.0;
  const double z0 = t_[2] + s0 * d[2];
  // (-b, -a) is the direction in which the image moves as s grows; its length does not matter for
  // a ray.
  const double a = d[2] * t_[1] - t_[2] * d[1];
  const double b = t_[0] * d[2] - t_[2] * d[0];
  if (z0 > 0) {
    const KVT::Vec2 p0{(t_[0] + s0 * d[0]) / z0, (t_[1] + s0 * d[1]) / z0};
    if (d[2] > 0)
      image = {RayImage::kSegment, p0, v};
    else
      image = {RayImage::kRay, p0, {p0[0] - b, p0[1] - a}};
  } else if (d[2] > 0) {
    // The start is not in view but the far end is, so the image runs from v back towards nearer
    // points. With no rotation, c = (1, 0, 0) and (x, y) = (0, 0), t is (-1, 0, 0), b = -1 and a =
    // 0: a ray from (0, 0) through (-1, 0).
    image = {RayImage::kRay, v, {v[0] + b, v[1] + a}};
  }
  return image;
}

std::optional<double> EpipolarSegmentTest::squaredDistance(const PointCorrespondence& c) const {
  const RayImage image = imageOfRay(c.x1, c.y1);
  const Kernel::Point_2 p(c.x2, c.y2);
  const Kernel::Point_2 source(image.source[0], image.source[1]);
  const Kernel::Point_2 target(image.target[0], image.target[1]);
  switch (image.kind) {
    case RayImage::kNothing:
      return std::nullopt;
    case RayImage::kPoint:
      return CGAL::squared_distance(p, source);
    case RayImage::kSegment:
      return CGAL::squared_distance(p, Kernel::Segment_2(source, target));
    case RayImage::kRay:
      // A ray without direction (its line through the epipole) is its source.
      if (source == target) return CGAL::squared_distance(p, source);
      return CGAL::squared_distance(p, Kernel::Ray_2(source, target));
  }
  return std::nullopt;
}

bool EpipolarSegmentTest::isInlier(const PointCorrespondence& c, double squaredThreshold,
                                   bool largeDistortion) const {
  if (largeDistortion) squaredThreshold *= distortionScale(c);
  const std::optional<double> d = squaredDistance(c);
  // A ray with no image makes the match an outlier, and so does a NaN distance, since the
  // comparison is then false.
  return d && squaredThreshold >= *d;
}

double squaredTransferError(const KVT::Matrix_3& m, const PointCorrespondence& c) {
  const KVT::Vec3 q = transfer(m, c.x1, c.y1);
  const double dx = c.x2 - q[0] / q[2];
  const double dy = c.y2 - q[1] / q[2];
  return dx * dx + dy * dy;
}

bool isTransferInlier(const KVT::Matrix_3& m, const KVT::Matrix_3& inverse,
                      const PointCorrespondence& c, double squaredThreshold1,
                      double squaredThreshold2, bool largeDistortion) {
  if (largeDistortion) {
    const double scale = distortionScale(c);
    squaredThreshold1 *= scale;
    squaredThreshold2 *= scale;
  }
  const KVT::Vec3 q = transfer(m, c.x1, c.y1);
  // Written as a negation so that NaN is refused too. Zero passes here, but the division then
  // gives infinity or NaN, which the next test refuses.
  if (!(q[2] >= 0)) return false;
  const double dx2 = c.x2 - q[0] / q[2], dy2 = c.y2 - q[1] / q[2];
  if (!(squaredThreshold2 >= dx2 * dx2 + dy2 * dy2)) return false;
  const KVT::Vec3 back = transfer(inverse, c.x2, c.y2);
  if (!(back[2] >= 0)) return false;
  const double dx1 = c.x1 - back[0] / back[2], dy1 = c.y1 - back[1] / back[2];
  return squaredThreshold1 >= dx1 * dx1 + dy1 * dy1;
}

double convexHullArea(const std::vector<KVT::Vec2>& points) {
  if (points.size() < 3) return 0;
  std::vector<HullKernel::Point_2> input;
  input.reserve(points.size());
  for (const KVT::Vec2& p : points) input.emplace_back(p[0], p[1]);
  std::vector<HullKernel::Point_2> hull;
  CGAL::convex_hull_2(input.begin(), input.end(), std::back_inserter(hull));
  // Points on one line leave fewer than three hull vertices and cover no area.
  if (hull.size() < 3) return 0;
  double area = 0;
  const auto& v0 = hull[0];
  for (std::size_t i = 2; i < hull.size(); ++i) {
    const auto& a = hull[i - 1];
    const auto& b = hull[i];
    // Sums a fan of triangles from v0. The hull is counterclockwise, so the terms do not cancel; a
    // unit square gives 0.5 + 0.5.
    area += ((a.x() - v0.x()) * (b.y() - v0.y()) - (b.x() - v0.x()) * (a.y() - v0.y())) / 2;
  }
  return area;
}

// --- Classification and score of RelativePoseRansac ---

namespace {

bool symmetricPoseTest(const EpipolarSegmentTest& forward, const EpipolarSegmentTest& backward,
                       const PointCorrespondence& c, double squaredThreshold1,
                       double squaredThreshold2, bool largeDistortion) {
  // The forward distance is measured in the second image, hence squaredThreshold2; the backward
  // one is measured in the first.
  if (!forward.isInlier(c, squaredThreshold2, largeDistortion)) return false;
  return backward.isInlier({c.x2, c.y2, c.x1, c.y1}, squaredThreshold1, largeDistortion);
}

}  // namespace

void RelativePoseRansac::classifyMatches(const KVT::RigidTransform& pose,
                                         const std::vector<KeypointMatch>& matches,
                                         std::vector<KeypointMatch>* inliers,
                                         std::vector<KeypointMatch>* outliers,
                                         double factor) const {
  // The outputs are cleared before matches is read, so neither may be the input vector itself.
  if (inliers) inliers->clear();
  if (outliers) outliers->clear();
  const EpipolarSegmentTest forward(pose);
  const EpipolarSegmentTest backward(pose.inverse());
  const double f2 = factor * factor;
  for (const KeypointMatch& m : matches) {
    const bool in = symmetricPoseTest(forward, backward, correspondence(m), f2 * squaredThreshold1,
                                      f2 * squaredThreshold2, largeDistortion);
    std::vector<KeypointMatch>* target = in ? inliers : outliers;
    if (target) target->push_back(m);
  }
}

void RelativePoseRansac::classifyMatches3x3(const KVT::Matrix_3& m,
                                            const std::vector<KeypointMatch>& matches,
                                            std::vector<KeypointMatch>* inliers,
                                            std::vector<KeypointMatch>* outliers) const {
  if (inliers) inliers->clear();
  if (outliers) outliers->clear();
  // A singular matrix has no inverse, and every match then counts as an outlier.
  const std::optional<KVT::Matrix_3> inverse = m.inverse();
  // This factor applies to squared thresholds, so 4 would double the distance; the factor of
  // classifyMatches is squared first and applies to the distance itself.
  const double t1 = groupThresholdFactor * squaredThreshold1;
  const double t2 = groupThresholdFactor * squaredThreshold2;
  for (const KeypointMatch& match : matches) {
    const bool in =
        inverse && isTransferInlier(m, *inverse, correspondence(match), t1, t2, largeDistortion);
    std::vector<KeypointMatch>* target = in ? inliers : outliers;
    if (target) target->push_back(match);
  }
}

double RelativePoseRansac::scoreCeiling(const std::vector<KeypointMatch>& matches) const {
  std::vector<KVT::Vec2> points1, points2;
  points1.reserve(matches.size());
  points2.reserve(matches.size());
  for (const KeypointMatch& m : matches) {
    const PointCorrespondence c = correspondence(m);
    points1.push_back({c.x1, c.y1});
    points2.push_back({c.x2, c.y2});
  }
  // A pose's inliers are a subset of the matches, so their hulls cannot cover more than this and
  // no pose scores above the value returned. With minPoseInliers 100 and coverage 0.1, 300 matches
  // give 100 * 0.1 / 0.2 = 50.
  const double coverage =
      std::max(convexHullArea(points1) / imageArea1, convexHullArea(points2) / imageArea2);
  return std::min(static_cast<double>(matches.size()),
                  static_cast<double>(minPoseInliers) * coverage / 0.2);
}

bool RelativePoseRansac::scorePose(const KVT::RigidTransform& pose,
                                   const std::vector<KeypointMatch>& matches, double& best) const {
  return scorePose(pose, matches, best, std::numeric_limits<double>::infinity());
}

bool RelativePoseRansac::scorePose(const KVT::RigidTransform& pose,
                                   const std::vector<KeypointMatch>& matches, double& best,
                                   double ceiling) const {
  // Once the best pose covers as much as all the matches do, no pose can beat it: on pairs
  // whose score the coverage caps, most candidates stop here instead of testing every match.
  if (best >= ceiling) return false;
  const EpipolarSegmentTest forward(pose);
  const EpipolarSegmentTest backward(pose.inverse());
  // The most inliers this pose can still reach. With 500 matches and a best of 300, the loop gives
  // up at the 200th outlier at the latest.
  std::size_t bound = matches.size();
  std::vector<KVT::Vec2> points1, points2;
  points1.reserve(matches.size());
  points2.reserve(matches.size());
  for (const KeypointMatch& m : matches) {
    const PointCorrespondence c = correspondence(m);
    if (symmetricPoseTest(forward, backward, c, squaredThreshold1, squaredThreshold2,
                          largeDistortion)) {
      points1.push_back({c.x1, c.y1});
      points2.push_back({c.x2, c.y2});
    } else {
      --bound;
    }
    if (best >= static_cast<double>(bound)) return false;
    if (bound < minPoseInliers) return false;
  }
  const double coverage =
      std::max(convexHullArea(points1) / imageArea1, convexHullArea(points2) / imageArea2);
  const double score =
      std::min(static_cast<double>(bound), static_cast<double>(minPoseInliers) * coverage / 0.2);
  // Ties lose, so the earlier of two equal candidates stays. best changes only on success, and
  // with no matches the score is 0.
  if (!(score > best)) return false;
  best = score;
  return true;
}

}  // namespace KVT
