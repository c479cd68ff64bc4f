/*
 * Turns a connected component with pairwise relative poses into an oriented AT. The copy in `out`
 * is changed in place by each stage: rotations, then centres, which need the rotations, then tie
 * points from the triplets that the centre stage kept, then the bundle adjustment. A depth filter
 * and a clean-up of photos, pairs and measures follow, and they also run when rotations or centres
 * failed; a failed adjustment returns before them.
 */
#include "at/global/component_orientation.h"

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/count.hpp>
#include <boost/accumulators/statistics/p_square_quantile.hpp>
#include <boost/accumulators/statistics/stats.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "at/base/calib_operations.h"
#include "at/base/calib_pruning.h"
#include "at/base/reprojection.h"
#include "at/global/global_translation.h"
#include "at/global/pose_adjustment.h"
#include "at/global/rotation_averaging.h"
#include "at/global/triplet_tie_points.h"
#include "at/orientation/bundle_adjustment.h"

namespace KVT {

namespace {

namespace acc = boost::accumulators;
using DepthStatistic =
    acc::accumulator_set<double, acc::stats<acc::tag::count, acc::tag::p_square_quantile>>;

// Depth of a point in a photo: its third coordinate in the camera frame (pose, then mounting).
std::optional<double> depthIn(const KVT::Calib& at, std::int32_t photoId, const KVT::Vec3& x) {
  // A measure whose photo, pose or camera is absent has no depth: it does not enter the median and
  // is not dropped by the filter.
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return std::nullopt;
  const auto pose = at.poses.find(photo->poseId);
  const auto camera = at.cameras.find(photo->cameraId);
  if (pose == at.poses.end() || camera == at.cameras.end()) return std::nullopt;
  return camera->mounting.compose(pose->transform).apply(x)[2];
}

// Geometric mean over the cameras of their pixel thresholds at the ratio.
double meanPixelThreshold(const KVT::Calib& at, double ratio) {
  // Averaging logarithms weighs thresholds by ratio: 1 and 4 pixels give 2, not 2.5. Without
  // cameras there is nothing to divide by, and 2.0 is returned.
  double logSum = 0.0;
  for (const KVT::Camera& camera : at.cameras) logSum += std::log(camera.pixelThreshold(ratio));
  return at.cameras.empty() ? 2.0 : std::exp(logSum / static_cast<double>(at.cameras.size()));
}

}  // namespace

// Works in two passes: the medians are complete before the first measure is dropped, so the result
// does not depend on measures already removed.
std::size_t filterMeasuresByDepth(KVT::Calib& at) {
  std::map<std::int32_t, DepthStatistic> statistics;
  auto photoDepthMedians = [&](std::int32_t photoId) -> DepthStatistic& {
    auto it = statistics.find(photoId);
    if (it == statistics.end()) {
      it = statistics.emplace(photoId, DepthStatistic(acc::quantile_probability = 0.5)).first;
    }
    return it->second;
  };
  for (const KVT::CalibPoint& point : at.tiePoints) {
    for (const KVT::ImageMeasure& m : point.measures) {
      if (const std::optional<double> depth = depthIn(at, m.photoId, point.position)) {
        photoDepthMedians(m.photoId)(*depth);
      }
    }
  }
  std::map<std::int32_t, double> limit;
  for (const auto& [photoId, statistic] : statistics) {
    // A median of 100 gives a limit of 520, so a depth of 600 goes and one of -50 stays. With
    // fewer than three depths the estimate is still 0, and so is the limit.
    limit[photoId] = 5.2 * acc::p_square_quantile(statistic);
  }
  std::size_t dropped = 0;
  for (KVT::CalibPoint& point : at.tiePoints) {
    auto& measures = point.measures;
    const auto end =
        std::remove_if(measures.begin(), measures.end(), [&](const KVT::ImageMeasure& m) {
          const auto l = limit.find(m.photoId);
          const std::optional<double> depth = depthIn(at, m.photoId, point.position);
          // The negated comparison also drops a depth equal to the limit and one that is not a
          // number.
          return l != limit.end() && depth && !(*depth < l->second);
        });
    dropped += static_cast<std::size_t>(measures.end() - end);
    // A point that loses its last measure stays in the list; removing such points is left to the
    // caller.
    measures.erase(end, measures.end());
  }
  return dropped;
}

bool optimizePosesWithBA(const KVT::Calib& component, const KeypointTable& keypoints,
                         const MatchTable& matches, const RelativePoseTable& relativePoses,
                         KVT::Calib& out, std::set<PhotoPair>& leftOverPairs) {
  out = component;
  leftOverPairs.clear();
  RelativePoseTable componentPoses = restrictRelativePoses(out, relativePoses);

  RotationAveragingProblem rotations;
  rotations.relativePoses = componentPoses;
  rotations.cycleThreshold = 2.0;
  // A failure here does not stop the centre stage; both outcomes are combined below, and both
  // stages report into the same set of left-out pairs.
  const bool rotated = rotations.solve(out, leftOverPairs);

  MatchTable componentMatches = restrictMatches(out, matches);
  GlobalTranslationEstimator translations;
  // The estimator keeps a pointer, so the restricted table must outlive the estimate.
  translations.relativePoses = &componentPoses;
  const bool placed = translations.estimateCentres(out, keypoints, componentMatches, 0.003, 15,
                                                   false, leftOverPairs);
  const bool success = rotated && placed;

  if (success) {
    buildTiePointsFromTriplets(translations.tripletMatches, out, keypoints);
    std::cout << "AT have found " << out.poses.size() << " poses... "
              << "and " << out.tiePoints.size() << " tie points" << std::endl;
    // Turns the normalised ratio into one pixel threshold, used for the adjustment and again for
    // the filter after it.
    const double t = meanPixelThreshold(out, 0.003);
    std::cout << "Erasing unstable parts of AT to avoid degeneracy of bundle adjustment: "
              << std::endl;
    const int iterations = adjustPrunedPoses(out, t, 200);
    if (iterations < 0) {
      std::cerr << "Error: failed to optimize poses with BA" << std::endl;
      return false;
    }
    std::cout << iterations << " iterations performed" << std::endl;
    KVT::filterPointsByReprojectionError(out, t, out.tiePoints);
    KVT::pruneIteratively(out, 10);
    std::cout << "Reprojection errors after BA: " << std::endl;
    printReprojectionErrors(out, nullptr);
  }

  // The filter runs inside the print statement: taking out the message would take out the
  // filtering too.
  std::cout << "#point depth filter: " << filterMeasuresByDepth(out) << std::endl;

  out.removeTiePointsWithFewMeasures(3);
  // Removing photos leaves pairs and measures that name them, so these are cleaned next; points
  // are counted again just when measures went.
  if (KVT::removePhotosWithoutPose(out)) {
    out.removePairsOfMissingPhotos();
    if (out.removeMeasuresOfMissingPhotos()) {
      out.removeTiePointsWithFewMeasures(2);
      out.removeControlPointsWithFewMeasures(1);
    }
  }
  return success;
}

}  // namespace KVT
