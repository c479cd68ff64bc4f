/*
 * Builds the record that the relative pose estimators run on, and draws their random samples.
 * makeRelativePoseRansac turns each camera's image size and focal length into an area and an
 * inlier distance in normalised units, and gives nothing if either camera is unusable. The record
 * keeps pointers to both keypoint vectors, so these must outlive it and its copies.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "at/base/random_subset.h"
#include "at/orientation/relative_pose_ransac.h"

namespace KVT {

namespace {

// Image area in normalised units and inlier distance of one camera; false for a camera that has
// no usable image.
bool cameraThresholds(const KVT::CameraIntrinsics& camera, double ratio, double& area,
                      double& threshold) {
  const double f = camera.focalLength;
  const double aspect = camera.aspectRatio;
  // The comparisons are negated as a whole so that NaN is refused along with zero, negative and
  // infinite values.
  if (!(std::isfinite(f) && f > 0 && std::isfinite(aspect) && aspect > 0)) return false;
  if (camera.width <= 0 || camera.height <= 0) return false;
  // In 64 bits: a 50000 x 50000 image overflows 32.
  const std::int64_t pixels = std::int64_t{camera.width} * camera.height;
  area = static_cast<double>(pixels) / (f * f * aspect);
  // The larger image side times ratio, but at least 2 pixels, divided by the focal length: ratio
  // 0.001 on a 4000 x 3000 image is 4 pixels, or 0.004 at a focal length of 1000.
  threshold = std::max(ratio * std::max(camera.width, camera.height), 2.0) / f;
  return std::isfinite(area) && area > 0 && std::isfinite(threshold);
}

std::uint64_t minimumCount(int nbMatches, double share, std::size_t n) {
  const double exact =
      std::min(share * static_cast<double>(n), double(std::numeric_limits<std::int32_t>::max()));
  // The cast drops the fraction, so 0.25 of 103 matches gives 25; the cap above keeps large
  // products within 32 bits.
  const auto part = static_cast<std::int32_t>(exact);
  // nbMatches can only raise the share, and a negative value has no effect.
  return static_cast<std::uint64_t>(std::max(std::max(nbMatches, part), 0));
}

}  // namespace

std::optional<RelativePoseRansac> makeRelativePoseRansac(const KVT::CameraIntrinsics& camera1,
                                                         const KVT::CameraIntrinsics& camera2,
                                                         const std::vector<KVT::Vec2>& keypoints1,
                                                         const std::vector<KVT::Vec2>& keypoints2,
                                                         std::size_t matchCount, double ratio,
                                                         int nbMatches, bool largeDistortion) {
  RelativePoseRansac r;
  if (!cameraThresholds(camera1, ratio, r.imageArea1, r.threshold1) ||
      !cameraThresholds(camera2, ratio, r.imageArea2, r.threshold2))
    return std::nullopt;
  r.keypoints1 = &keypoints1;
  r.keypoints2 = &keypoints2;
  r.squaredThreshold1 = r.threshold1 * r.threshold1;
  r.squaredThreshold2 = r.threshold2 * r.threshold2;
  r.minModelInliers = minimumCount(nbMatches, 0.25, matchCount);
  r.minPoseInliers = minimumCount(nbMatches, 0.5, matchCount);
  r.largeDistortion = largeDistortion;
  return r;
}

bool matchesFitKeypoints(const std::vector<KeypointMatch>& matches,
                         const std::vector<KVT::Vec2>& keypoints1,
                         const std::vector<KVT::Vec2>& keypoints2) {
  return std::all_of(matches.begin(), matches.end(), [&](const KeypointMatch& m) {
    return m.first < keypoints1.size() && m.second < keypoints2.size();
  });
}

void RelativePoseRansac::drawSample(const std::vector<KeypointMatch>& matches, int k,
                                    PointCorrespondence* sample) const {
  if (matches.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::invalid_argument("drawSample: too many matches");
  std::set<int> indices;
  KVT::drawRandomSubset(k, static_cast<int>(matches.size()), indices);
  // The set hands out distinct indices in ascending order. The caller provides room in sample for
  // each one.
  for (int j : indices) *sample++ = correspondence(matches[static_cast<std::size_t>(j)]);
}

}  // namespace KVT
