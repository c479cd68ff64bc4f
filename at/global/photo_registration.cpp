/*
 * Grows a group by resecting photos it lacks against the tracks it is given. The photos are ranked
 * once by their number of measures and tried in that order; each goes through correspondence
 * gathering, a robust resection, a refinement of its pose alone and, if all succeed, insertion.
 * The group and the tracks are changed in place, but a photo takes away only its own measures and
 * track positions stay put, so the ranking holds through the whole pass.
 */
#include "at/global/photo_registration.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "at/global/resection.h"
#include "at/global/resection_candidates.h"
#include "at/orientation/bundle_adjustment.h"

namespace KVT {

namespace {

constexpr std::uint32_t kMinCandidateMeasures = 12;  // a candidate needs more
constexpr std::size_t kMinInliers = 12;
constexpr double kMinInlierRatio = 0.3;
constexpr int kResectionIterations = 1024;

// One 2D-3D correspondence of a candidate: the track and which of its measures.
struct Correspondence {
  std::size_t track = 0;
  std::size_t measure = 0;
};

bool isFinite(const KVT::RigidTransform& t) {
  for (double v : t.rotation.elements()) {
    if (!std::isfinite(v)) return false;
  }
  return std::isfinite(t.center[0]) && std::isfinite(t.center[1]) && std::isfinite(t.center[2]);
}

// Resects one photo and adds it to the group; false when it is refused or its adjustment fails.
bool registerPhoto(const KVT::Calib& reference, const KVT::Photo& photo, double ratio,
                   KVT::Calib& group, std::vector<KVT::CalibPoint>& tracks) {
  const auto camera = reference.cameras.find(photo.cameraId);
  if (camera == reference.cameras.end() || !(camera->focalLength > 0)) return false;

  std::vector<Correspondence> correspondences;
  std::vector<KVT::Vec2> observations;
  std::vector<KVT::Vec3> points;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const auto& measures = tracks[t].measures;
    for (std::size_t k = 0; k < measures.size(); ++k) {
      if (measures[k].photoId != photo.id) continue;
      correspondences.push_back({t, k});
      observations.push_back({measures[k].x, measures[k].y});
      points.push_back(tracks[t].position);
      // One measure per track at most, the first found, so the later erasure touches no measure
      // list twice.
      break;
    }
  }
  // Observations are normalised, so the pixel threshold must be too: 12 pixels at a focal length
  // of 3000 give 0.004.
  const double threshold = camera->pixelThreshold(ratio) / camera->focalLength;
  const ResectionProblem problem(observations, points, KVT::Matrix_3::identity());
  std::vector<std::uint64_t> inliers;
  const std::optional<KVT::Affine_3> p =
      resectP3PMsac(problem, threshold, &inliers, kResectionIterations);
  // Up to 40 correspondences the count of 12 decides, beyond that the ratio: 100 correspondences
  // need 30 inliers.
  if (!p || inliers.size() < kMinInliers ||
      static_cast<double>(inliers.size()) <
          kMinInlierRatio * static_cast<double>(correspondences.size())) {
    return false;
  }
  std::cout << "Resection: #inliers/#putatives " << inliers.size() << "/" << correspondences.size()
            << std::endl;

  // P = [R | t] with an identity calibration: the centre is -R^T t.
  const KVT::Matrix_3 rt = p->matrix.transposed();
  const KVT::Vec3 c = rt * p->translation;
  std::vector<KVT::RigidTransform> poses{{p->matrix, {-c[0], -c[1], -c[2]}}};
  std::vector<KVT::Vec3> inlierPoints;
  std::vector<PoseObservation> poseObservations;
  for (std::uint64_t j : inliers) {
    // The point's index is the list's size before the push that follows; swapping the two
    // statements would shift it by one.
    poseObservations.push_back({observations[j], 0, static_cast<int>(inlierPoints.size()), 0});
    inlierPoints.push_back(points[j]);
  }
  // A unit focal length keeps the adjustment in normalised coordinates, the units of the
  // observations and the threshold.
  KVT::Camera ideal;
  ideal.id = 0;
  ideal.width = camera->width;
  ideal.height = camera->height;
  ideal.focalLength = 1;
  std::vector<KVT::Camera> cameras{ideal};
  BundleAdjustmentOptions options;
  options.optimizeRotation = true;
  options.optimizeCenter = true;
  options.inlierThreshold = threshold;
  options.parameterTolerance = 0.0001;
  const int performed = runPoseBundleAdjustment(0, poses, inlierPoints, cameras, poseObservations,
                                                options, 50, false);
  // Up to here neither the group nor the tracks have been touched, so a refused photo leaves both
  // as they were.
  if (performed < 0 || !isFinite(poses[0])) {
    std::cerr << "Error: failed to optimize pose with BA" << std::endl;
    return false;
  }

  // The photo's own pose record keeps its label and prior position.
  KVT::Pose pose;
  const auto original = reference.poses.find(photo.poseId);
  if (original != reference.poses.end()) pose = *original;
  pose.id = photo.poseId;
  pose.transform = poses[0];
  group.poses.insert(pose);
  group.photos.insert(photo);
  if (!group.cameras.contains(camera->id)) group.cameras.insert(*camera);

  std::vector<bool> inlier(correspondences.size(), false);
  for (std::uint64_t j : inliers) inlier[j] = true;
  // Measures are erased from the back of each track so that earlier indices stay valid.
  for (std::size_t j = correspondences.size(); j-- > 0;) {
    if (inlier[j]) continue;
    auto& measures = tracks[correspondences[j].track].measures;
    // A track may be left without measures but stays in the list, since the remaining
    // correspondences address tracks by index.
    measures.erase(measures.begin() + static_cast<std::ptrdiff_t>(correspondences[j].measure));
  }
  return true;
}

}  // namespace

bool optimizePoseWithBA(const KVT::Calib& reference, double ratio, KVT::Calib& group,
                        std::vector<KVT::CalibPoint>& tracks) {
  std::set<std::int32_t> groupPhotos;
  for (const KVT::Photo& photo : group.photos) groupPhotos.insert(photo.id);
  bool missing = false;
  for (const KVT::Photo& photo : reference.photos)
    missing = missing || !groupPhotos.count(photo.id);
  if (!missing) return false;

  std::map<std::int32_t, std::uint32_t> counts;
  Ranking ranking;
  rankResectionCandidates(groupPhotos, tracks, counts, ranking);
  std::vector<std::int32_t> photoIds;
  // Positions in the ranking follow the ascending ids of the map: with counts {4: 20, 9: 35},
  // position 1 is photo 9.
  for (const auto& entry : counts) photoIds.push_back(entry.first);

  bool added = false;
  for (const auto& [count, position] : ranking) {
    // Stopping here relies on the ranking running from the highest count down.
    if (count <= kMinCandidateMeasures) break;
    const std::int32_t id = photoIds[position];
    const auto photo = reference.photos.find(id);
    // Tracks only reach photos of the block; a group may already hold a photo's pose id.
    if (photo == reference.photos.end() || group.photos.contains(id) ||
        group.poses.contains(photo->poseId)) {
      continue;
    }
    // The call stands left of the || so that it runs for each candidate; the other way round, the
    // first success would skip the rest.
    added = registerPhoto(reference, *photo, ratio, group, tracks) || added;
  }
  return added;
}

}  // namespace KVT
