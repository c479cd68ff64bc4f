/*
 * Recomputes the position of every tie point from its image measures and removes from the AT those
 * that fail a test. The constructor resolves camera, pose and projection once per photo into a
 * table that the workers then only read. Each worker takes the next free track index, runs the
 * chain of tests in triangulateTrack on that track alone and writes its status to the track's own
 * slot. When all workers have joined, one thread counts the statuses and compacts the list.
 */
#include "at/features/tracks_cleaner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <thread>

#include "at/base/random_subset.h"
#include "at/base/triangulation.h"
#include "core/ransac_loop.h"
#include "core/tool_frame.h"
#include "data/calib.h"

namespace KVT {

// A photo without camera, pose or projection gets no entry, so geometry() later returns null for
// it and its tracks end as kUntriangulable. The entries point into the AT's own containers, so its
// photos, cameras and poses must not be added, removed or replaced while the cleaner is in use.
TracksCleaner::TracksCleaner(Calib& at, int threads) : at_(at), threads_(std::max(1, threads)) {
  for (const Photo& photo : at.photos) {
    const auto camera = at.cameras.find(photo.cameraId);
    const auto pose = at.poses.find(photo.poseId);
    const std::optional<KVT::Affine_3> projection = at.projectionMatrix(photo);
    if (camera == at.cameras.end() || pose == at.poses.end() || !projection) continue;
    photos_[photo.id] = {&photo, &*camera, &*pose, *projection};
  }
}

const TracksCleaner::PhotoGeometry* TracksCleaner::geometry(std::int32_t photoId) const {
  const auto it = photos_.find(photoId);
  return it == photos_.end() ? nullptr : &it->second;
}

void TracksCleaner::triangulateTracks(double minAngleDegrees, double thresholdRatio,
                                      int minMeasures) {
  std::cout << "[Triangulating tracks] - " << std::flush;
  std::vector<CalibPoint>& tracks = at_.tiePoints;
  const std::size_t n = tracks.size();
  // Sized before the threads start and never resized, so each worker can write its own slot
  // without a lock.
  std::vector<std::int32_t> status(n, kValid);
  const auto start = std::chrono::steady_clock::now();
  // Angles are compared through their cosines, which fall as the angle grows: for 2 degrees the
  // limit is about 0.99939, and a wider pair lies below it.
  const double cosMinAngle = std::cos(minAngleDegrees * 3.141592653589793 / 180);

  // A fixed pool taking the tracks in order; joining it waits for every task.
  std::atomic<std::size_t> next{0};
  // The atomic increment hands out each index once. A worker stops at the first index past the
  // end, so the counter finishes above n.
  const auto work = [&] {
    for (std::size_t i = next++; i < n; i = next++)
      status[i] = triangulateTrack(tracks[i], cosMinAngle, thresholdRatio, minMeasures);
  };
  std::vector<std::thread> pool;
  // The calling thread is one of the workers, hence the loop from 1: 3 threads and 5 tracks start
  // two extra threads. With no tracks none starts and work() returns at once.
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads_), n);
  for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << n << " tracks triangulated in " << elapsedTimeText(seconds) << "s" << std::endl;

  std::vector<CalibPoint> kept;
  kept.reserve(n);
  // Indexed directly by status value, so it needs one slot per TrackStatus enumerator.
  std::uint64_t counts[6] = {0, 0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    ++counts[status[i]];
    if (status[i] == kValid) kept.push_back(std::move(tracks[i]));
  }
  tracks.swap(kept);
  std::cout << "*Tracks: " << n << " -> " << tracks.size() << "\n"
            << counts[kValid] << "\tvalids tracks\n"
            << counts[kTooShort] << "\ttracks too short\n"
            << counts[kInconsistent] << "\ttracks inconsistent\n"
            << counts[kUntriangulable] << "\ttracks untriangulable\n"
            << counts[kIllConditioned] << "\ttracks ill-conditioned\n"
            << counts[kPhotoOutlier] << "\ttracks considered as photo outlier" << std::endl;
}

// The order of the tests decides the status: the length is checked before repeated photos go
// (kTooShort), after they go (kInconsistent) and again after the robust step, which may drop more
// measures (kUntriangulable). A failing track may therefore already have lost measures.
TracksCleaner::TrackStatus TracksCleaner::triangulateTrack(CalibPoint& track, double cosMinAngle,
                                                           double thresholdRatio,
                                                           int minMeasures) const {
  // Compared as signed numbers, so a negative minimum is met by any track instead of wrapping to a
  // huge unsigned value.
  const auto fewerThanMinimum = [&] {
    return static_cast<long long>(track.measures.size()) < minMeasures;
  };
  if (fewerThanMinimum()) return kTooShort;
  removeInconsistentMeasures(track);
  if (fewerThanMinimum()) return kInconsistent;
  // A measure of a photo without camera or pose cannot be placed: no position is defined.
  for (const ImageMeasure& m : track.measures)
    if (!geometry(m.photoId)) return kUntriangulable;
  // A ratio of exactly 0 selects the plain solution, which drops no measure and tests neither
  // pixel error nor depth.
  const bool triangulated =
      thresholdRatio == 0 ? triangulateAll(track) : triangulateRobust(track, thresholdRatio);
  if (!triangulated || fewerThanMinimum()) return kUntriangulable;
  // A minimum below 2 does not stop such a short track earlier, and without two rays there is no
  // angle to judge.
  if (track.measures.size() < 2) return kIllConditioned;
  for (std::size_t i = 0; i < track.measures.size(); ++i)
    for (std::size_t j = i + 1; j < track.measures.size(); ++j)
      if (rayAngleCosine(track, i, j) < cosMinAngle) return kValid;
  return kIllConditioned;
}

// Two passes, because a repeat shows only at its second measure while the first must go too:
// photos 10, 11, 12, 10 leave 11, 12. The remaining measures keep their order.
bool TracksCleaner::removeInconsistentMeasures(CalibPoint& track) {
  std::set<std::int32_t> seen, repeated;
  for (const ImageMeasure& m : track.measures)
    if (!seen.insert(m.photoId).second) repeated.insert(m.photoId);
  if (repeated.empty()) return false;
  track.measures.erase(
      std::remove_if(track.measures.begin(), track.measures.end(),
                     [&](const ImageMeasure& m) { return repeated.count(m.photoId) != 0; }),
      track.measures.end());
  return true;
}

// `measures` holds indices into track.measures. Pixels are undistorted first because a projection
// matrix is linear and cannot model lens distortion.
std::optional<Vec3> TracksCleaner::triangulateFromMeasures(
    const CalibPoint& track, const std::vector<std::size_t>& measures) const {
  TriangulationInput input;
  for (std::size_t k : measures) {
    const ImageMeasure& m = track.measures[k];
    const PhotoGeometry* g = geometry(m.photoId);
    if (!g) return std::nullopt;
    input.observations.push_back({g->projection, g->camera->undistortPixel({m.x, m.y})});
  }
  return triangulatePoint(input, 3);
}

bool TracksCleaner::triangulateAll(CalibPoint& track) const {
  std::vector<std::size_t> all(track.measures.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  const std::optional<Vec3> point = triangulateFromMeasures(track, all);
  if (!point) return false;
  track.position = *point;
  return true;
}

// The photo must have an entry in the table; triangulateTrack ensures this before any call. The
// error is squared and in pixels of the measured image, so callers compare it with the squared
// threshold. It is set even when the point lies behind.
bool TracksCleaner::reproject(const CalibPoint& track, std::size_t measure, const Vec3& point,
                              double& squaredError) const {
  const ImageMeasure& m = track.measures[measure];
  const PhotoGeometry* g = geometry(m.photoId);
  double depth = 0;
  const Vec2 pixel = g->camera->project(g->pose->transform.apply(point), depth);
  squaredError = (pixel[0] - m.x) * (pixel[0] - m.x) + (pixel[1] - m.y) * (pixel[1] - m.y);
  return depth > 0;
}

// Scales with the longer image side: 4000 x 3000 at ratio 0.003 gives 12 pixels, while 500 x 400
// would give 1.5 and is raised to 2.
double TracksCleaner::pixelThreshold(const CalibPoint& track, std::size_t measure,
                                     double ratio) const {
  const Camera& camera = *geometry(track.measures[measure].photoId)->camera;
  return std::max(2.0, ratio * std::max(camera.width, camera.height));
}

// The measures are replaced only at the end, but the position is stored before the last checks, so
// a false result can leave a new position behind.
bool TracksCleaner::triangulateRobust(CalibPoint& track, double thresholdRatio) const {
  const std::size_t m = track.measures.size();
  if (m < 2) return false;
  // Two measures through the triangulation, in front of both; candidates scored by their
  // truncated reprojection cost in pixels over each photo's threshold.
  struct Estimator {
    using Model = Vec3;
    const TracksCleaner& cleaner;
    const CalibPoint& track;
    double thresholdRatio;
    double bestScore = std::numeric_limits<double>::max();
    std::vector<std::size_t> best{};
    std::set<int> sample{};

    // A pair that gives no point, or one behind either photo, proposes nothing. The set keeps the
    // two indices distinct.
    void propose(std::vector<Model>& points) {
      drawRandomSubset(2, static_cast<int>(track.measures.size()), sample);
      const std::vector<std::size_t> pair(sample.begin(), sample.end());
      const std::optional<Vec3> point = cleaner.triangulateFromMeasures(track, pair);
      if (point && cleaner.isInFront(track, pair[0], *point) &&
          cleaner.isInFront(track, pair[1], *point))
        points.push_back(*point);
    }

    // An inlier costs its squared error over the squared threshold, below 1; anything else costs
    // 1. With a threshold of 12, errors of 0, 6, 3 and 40 pixels score 0 + 0.25 + 0.0625 + 1 =
    // 1.3125. On a tie the earlier candidate stays.
    bool accept(const Model& point) {
      double score = 0;
      std::vector<std::size_t> inliers;
      for (std::size_t j = 0; j < track.measures.size(); ++j) {
        double d2 = 0;
        const bool inFront = cleaner.reproject(track, j, point, d2);
        const double t = cleaner.pixelThreshold(track, j, thresholdRatio);
        if (t * t > d2 && inFront) {
          inliers.push_back(j);
          score += d2 / (t * t);
        } else {
          score += 1;
        }
      }
      if (!(score < bestScore)) return false;
      bestScore = score;
      best = std::move(inliers);
      return true;
    }
  };
  // The count passed below is log(0.01) / log(0.75), about 16.008, cut to 16.
  Estimator estimator{*this, track, thresholdRatio};
  // Samples of two with an inlier share of one half, for a confidence of 0.99.
  runRansac(estimator, static_cast<int>(std::log(1 - 0.99) / std::log(1 - 0.5 * 0.5)));
  const std::vector<std::size_t>& best = estimator.best;
  if (best.size() < 2) return false;
  // Solving again from all inliers moves the point, so each inlier is tested anew below.
  const std::optional<Vec3> point = triangulateFromMeasures(track, best);
  if (!point) return false;
  track.position = *point;
  std::vector<ImageMeasure> kept;
  for (std::size_t j : best) {
    double d2 = 0;
    const bool inFront = reproject(track, j, *point, d2);
    const double t = pixelThreshold(track, j, thresholdRatio);
    // A measure now too far off is merely dropped, but one that fits in pixels with the point
    // behind its photo rejects the whole track.
    if (!(t * t > d2)) continue;
    if (!inFront) return false;
    kept.push_back(track.measures[j]);
  }
  track.measures.swap(kept);
  return track.measures.size() >= 2;
}

// The transpose of a rotation is its inverse, so it turns the camera-frame ray back to world axes.
// Centres play no part in a direction.
Vec3 TracksCleaner::rayDirection(const CalibPoint& track, std::size_t measure) const {
  const ImageMeasure& m = track.measures[measure];
  const PhotoGeometry* g = geometry(m.photoId);
  const Vec2 n = g->camera->undistortNormalized(g->camera->pixelToNormalized({m.x, m.y}));
  const KVT::Matrix_3 MR = g->camera->mounting.rotation * g->pose->transform.rotation;
  return MR.transposed() * Vec3{n[0], n[1], 1};
}

double TracksCleaner::rayAngleCosine(const CalibPoint& track, std::size_t i, std::size_t j) const {
  const Vec3 a = rayDirection(track, i), b = rayDirection(track, j);
  return dot(a, b) / std::sqrt(dot(a, a) * dot(b, b));
}

bool TracksCleaner::isInFront(const CalibPoint& track, std::size_t measure,
                              const Vec3& point) const {
  const PhotoGeometry* g = geometry(track.measures[measure].photoId);
  return g->camera->mounting.apply(g->pose->transform.apply(point))[2] > 0;
}

}  // namespace KVT
