// The triangulation of an oriented component's two-view tracks once enough of their photos have a
// pose.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "at/base/random_subset.h"
#include "at/base/ransac_iterations.h"
#include "at/base/triangulation.h"
#include "at/global/component_tracks.h"
#include "core/ransac_loop.h"

namespace KVT {

namespace {

// The camera frame of a measure's photo and its threshold; nothing when the photo, its camera or
// its pose is missing.
struct MeasureFrame {
  KVT::RigidTransform pose;
  // Points into at.cameras, so a frame holds only while that container is left unchanged.
  const KVT::Camera* camera = nullptr;
  double threshold = 0;  // normalised units
};

std::optional<MeasureFrame> frameOf(const KVT::Calib& at, std::int32_t photoId, double ratio) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return std::nullopt;
  const auto pose = at.poses.find(photo->poseId);
  const auto camera = at.cameras.find(photo->cameraId);
  if (pose == at.poses.end() || camera == at.cameras.end()) return std::nullopt;
  return MeasureFrame{pose->transform, &*camera,
                      camera->pixelThreshold(ratio) / camera->focalLength};
}

// Squared distance between a measure and the point projected to pixels (lens distortion applied)
// and brought back to normalised undistorted coordinates, as the keypoints were.
double squaredReprojectionError(const MeasureFrame& f, const KVT::ImageMeasure& m,
                                const KVT::Vec3& point) {
  double depth = 0;
  const KVT::Vec2 pixel = f.camera->project(f.pose.apply(point), depth);
  const KVT::Vec2 p = f.camera->undistortNormalized(f.camera->pixelToNormalized(pixel));
  const double dx = p[0] - m.x, dy = p[1] - m.y;
  const double e = dx * dx + dy * dy;
  // A projection that is not finite counts as infinitely far, so the strict threshold tests refuse
  // the measure instead of carrying a NaN into the cost.
  return std::isfinite(e) ? e : std::numeric_limits<double>::infinity();
}

}  // namespace

std::optional<KVT::Vec3> DurevEZComponent::triangulateFromMeasures(
    const KVT::CalibPoint& track, const std::set<int>& indices) const {
  KVT::TriangulationInput input;
  for (int j : indices) {
    const KVT::ImageMeasure& m = track.measures[static_cast<std::size_t>(j)];
    const std::optional<MeasureFrame> f = frameOf(at, m.photoId, 0);
    if (!f) return std::nullopt;
    const KVT::RigidTransform t = f->camera->mounting.compose(f->pose);
    // A point in the camera frame is R(X - C) = RX - RC, so the matrix takes -RC as its
    // translation: with R the identity and C = (1, 2, 3) it is (-1, -2, -3).
    const KVT::Vec3 rc = t.rotation * t.center;
    input.observations.push_back({KVT::Affine_3(t.rotation, {-rc[0], -rc[1], -rc[2]}), {m.x, m.y}});
  }
  return KVT::triangulatePoint(input, 3);
}

// Depth is taken in the camera's own frame, after the mounting; zero depth and a missing frame
// both count as not in front.
bool DurevEZComponent::isInFront(const KVT::CalibPoint& track, std::size_t j,
                                 const KVT::Vec3& point) const {
  const std::optional<MeasureFrame> f = frameOf(at, track.measures[j].photoId, 0);
  return f && f->camera->mounting.compose(f->pose).apply(point)[2] > 0;
}

// Searches for the point with two-measure samples, refits it on the best set, then tests that set
// again. The measures change only on success, but the position may already be overwritten when
// false is returned, so a caller must drop the track then.
bool DurevEZComponent::triangulateRobust(KVT::CalibPoint& track, double ratio) const {
  const std::size_t m = track.measures.size();
  if (m < 3) return false;
  // Runs parallel to track.measures: index j means the same measure in both, which the estimator
  // relies on.
  std::vector<MeasureFrame> frames;
  for (const KVT::ImageMeasure& measure : track.measures) {
    std::optional<MeasureFrame> f = frameOf(at, measure.photoId, ratio);
    if (!f) return false;
    frames.push_back(*f);
  }
  // Two measures through the triangulation, in front of both; candidates scored by their
  // truncated normalised reprojection cost.
  struct Estimator {
    using Model = KVT::Vec3;
    const DurevEZComponent& component;
    const KVT::CalibPoint& track;
    const std::vector<MeasureFrame>& frames;
    // The first candidate is taken whatever its cost, even with no inliers; the size test after
    // the search turns such a result away.
    double bestCost = std::numeric_limits<double>::max();
    std::set<int> best{}, sample{}, inliers{};

    double squaredThreshold(std::size_t j) const {
      return frames[j].threshold * frames[j].threshold;
    }

    void propose(std::vector<Model>& points) {
      KVT::drawRandomSubset(2, static_cast<int>(track.measures.size()), sample);
      const std::optional<KVT::Vec3> x = component.triangulateFromMeasures(track, sample);
      if (!x) return;
      for (int j : sample)
        if (!component.isInFront(track, static_cast<std::size_t>(j), *x)) return;
      points.push_back(*x);
    }

    // An inlier costs its squared error over its squared threshold, from 0 to below 1, and any
    // other measure costs 1. Three measures at half their threshold and one outlier give 3 x 0.25
    // + 1 = 1.75.
    bool accept(const Model& x) {
      inliers.clear();
      double cost = 0;
      for (std::size_t j = 0; j < track.measures.size(); ++j) {
        const double e2 = squaredReprojectionError(frames[j], track.measures[j], x);
        // The strict comparison also keeps a zero threshold out of the division below.
        if (squaredThreshold(j) > e2 && component.isInFront(track, j, x)) {
          inliers.insert(static_cast<int>(j));
          cost += e2 / squaredThreshold(j);
        } else {
          cost += 1.0;
        }
      }
      if (!(cost < bestCost)) return false;
      bestCost = cost;
      best = inliers;
      return true;
    }
  };
  Estimator estimator{*this, track, frames};
  runRansac(estimator, ransacIterationCount(0.5, 2));
  const std::set<int>& best = estimator.best;
  auto squaredThreshold = [&](std::size_t j) { return estimator.squaredThreshold(j); };
  if (best.size() < 3) return false;

  const std::optional<KVT::Vec3> x = triangulateFromMeasures(track, best);
  if (!x) return false;
  track.position = *x;
  std::vector<KVT::ImageMeasure> kept;
  for (int j : best) {
    const auto k = static_cast<std::size_t>(j);
    // The refit moved the point, so a measure of the best set can now exceed its threshold and is
    // dropped, whereas one within it but behind its camera fails the track. Of five measures two
    // may drop out; losing a third leaves too few.
    if (!(squaredThreshold(k) > squaredReprojectionError(frames[k], track.measures[k], *x))) {
      continue;
    }
    if (!isInFront(track, k, *x)) return false;
    kept.push_back(track.measures[k]);
  }
  if (kept.size() < 3) return false;
  track.measures = std::move(kept);
  return true;
}

// Moves the tracks that triangulate from tracksL2 to tracksL3 and returns how many; the others
// keep their measures, since the work is done on a copy.
std::size_t DurevEZComponent::triangulatePendingTracks(double ratio) {
  std::size_t moved = 0;
  for (KVT::CalibPoint& pending : tracksL2) {
    KVT::CalibPoint track;
    std::vector<KVT::ImageMeasure> unposed;
    for (const KVT::ImageMeasure& m : pending.measures) {
      const auto photo = at.photos.find(m.photoId);
      const bool posed = photo != at.photos.end() && at.poses.contains(photo->poseId) &&
                         at.cameras.contains(photo->cameraId);
      (posed ? track.measures : unposed).push_back(m);
    }
    if (track.measures.size() < 3) continue;
    if (!triangulateRobust(track, ratio)) continue;
    // Unposed measures rejoin untested, while posed ones that disagreed are gone: five posed with
    // one outlier plus two unposed give a track of six.
    track.measures.insert(track.measures.end(), unposed.begin(), unposed.end());
    // Empty measures mark the track for removal after the loop; erasing it here would invalidate
    // the iteration.
    pending.measures.clear();
    tracksL3.push_back(std::move(track));
    ++moved;
  }
  tracksL2.erase(std::remove_if(tracksL2.begin(), tracksL2.end(),
                                [](const KVT::CalibPoint& p) { return p.measures.empty(); }),
                 tracksL2.end());
  return moved;
}

}  // namespace KVT
