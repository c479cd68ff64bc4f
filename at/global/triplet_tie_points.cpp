/*
 * Chains inlier triple matches into tracks and triangulates the tracks that pass the geometric
 * tests. buildTripletTracks reads the AT's pairs, photos and poses to choose triplets, then groups
 * their observations; makeTiePoints runs makeTiePoint on the tracks in parallel, and
 * replaceTiePoints stores the outcome. Only replaceTiePoints changes the AT, and it touches
 * nothing but the tie points.
 */
#include "at/global/triplet_tie_points.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "at/base/triangulation.h"
#include "at/global/observation_groups.h"
#include "core/blas_threads.h"

namespace KVT {

// Compares photo ids alone. In a group from the graph each observation is one vertex, so a repeat
// there means two different keypoints of one photo.
bool hasRepeatedPhoto(const std::vector<Observation>& observations) {
  std::set<std::int32_t> photos;
  for (const Observation& o : observations) {
    if (!photos.insert(o.photoId).second) return true;
  }
  return false;
}

std::vector<Track> buildTripletTracks(
    const std::map<KVT::PhotoTriplet, std::vector<TripleMatch>>& tripletMatches,
    const KVT::Calib& at) {
  // Millions of observations on large blocks: hashed to their vertex, grouped by a union-find.
  ObservationGroups graph;
  std::unordered_map<std::uint64_t, std::uint32_t> vertexOf;
  auto vertex = [&](std::int32_t photoId, std::uint32_t keypoint) {
    // Photo id in the upper 32 bits, keypoint in the lower, so distinct observations get distinct
    // keys: photo 2, keypoint 5 gives 2 * 2^32 + 5 = 8589934597.
    const std::uint64_t key = (std::uint64_t{static_cast<std::uint32_t>(photoId)} << 32) | keypoint;
    const auto [it, inserted] = vertexOf.emplace(key, 0);
    if (inserted) it->second = graph.add({photoId, static_cast<std::int32_t>(keypoint)});
    return it->second;
  };
  for (const auto& [triplet, matches] : tripletMatches) {
    if (!at.pairs.count({triplet[0], triplet[1]})) continue;
    bool posed = true;
    for (std::int32_t id : triplet) {
      const auto photo = at.photos.find(id);
      // The end test must come before photo->poseId is read; the short circuit guarantees it.
      posed = posed && photo != at.photos.end() && at.poses.contains(photo->poseId);
    }
    // Skipping happens before any vertex is made, so an unposed triplet cannot join two tracks.
    if (!posed) continue;
    for (const TripleMatch& m : matches) {
      // Separate statements fix the order in which vertices are numbered; as arguments of one call
      // their evaluation order would be unspecified.
      const std::uint32_t p = vertex(triplet[0], m.first);
      const std::uint32_t q = vertex(triplet[1], m.second);
      const std::uint32_t r = vertex(triplet[2], m.third);
      graph.link(p, q);
      graph.link(q, r);
    }
  }
  std::vector<Track> tracks;
  for (const std::vector<std::uint32_t>& group : graph.groups()) {
    Track track;
    track.reserve(group.size());
    for (std::uint32_t v : group) track.push_back(graph.observation(v));
    // A conflicting group is dropped whole, not split. Keypoints (4, 5, 6) in photos (1, 2, 3) and
    // (5, 8, 9) in photos (2, 3, 4) share photo 2, keypoint 5, so photo 3 appears with keypoints 6
    // and 8 and the group is lost.
    if (!hasRepeatedPhoto(track)) tracks.push_back(std::move(track));
  }
  return tracks;
}

std::optional<KVT::CalibPoint> makeTiePoint(const KVT::Calib& at, const KeypointTable& keypoints,
                                            const Track& track) {
  if (track.size() < 2) return std::nullopt;
  KVT::TriangulationInput input;
  std::vector<KVT::Vec3> directions;
  KVT::CalibPoint point;
  for (const Observation& o : track) {
    const auto photo = at.photos.find(o.photoId);
    if (photo == at.photos.end()) return std::nullopt;
    const auto pose = at.poses.find(photo->poseId);
    const auto camera = at.cameras.find(photo->cameraId);
    const auto keys = keypoints.find(o.photoId);
    // One unusable observation refuses the whole track, so the measures of a returned point match
    // the track entry by entry. The end tests come first because keys is dereferenced last.
    if (pose == at.poses.end() || camera == at.cameras.end() || keys == keypoints.end() ||
        o.keypointIndex < 0 ||
        static_cast<std::size_t>(o.keypointIndex) >= keys->second.positions.size()) {
      return std::nullopt;
    }
    const KVT::Vec2 x = keys->second.positions[static_cast<std::size_t>(o.keypointIndex)];
    if (!std::isfinite(x[0]) || !std::isfinite(x[1])) return std::nullopt;
    const KVT::RigidTransform cameraTransform = camera->mounting.compose(pose->transform);
    // The projection takes X to R X - R C, so the translation is minus the rotated center.
    const KVT::Vec3 rc = cameraTransform.rotation * cameraTransform.center;
    input.observations.push_back(
        {KVT::Affine_3(cameraTransform.rotation, {-rc[0], -rc[1], -rc[2]}), x});
    const KVT::Vec3 d = pose->transform.rotation.transposed() * KVT::Vec3{x[0], x[1], 1.0};
    const double n = KVT::norm(d);
    directions.push_back({d[0] / n, d[1] / n, d[2] / n});
    const KVT::Vec2 pixel = camera->normalizedToPixel(camera->distortNormalized(x));
    point.measures.push_back({o.keypointIndex, o.photoId, pixel[0], pixel[1]});
  }
  bool wide = false;
  for (std::size_t i = 0; i < directions.size() && !wide; ++i) {
    for (std::size_t j = i + 1; j < directions.size() && !wide; ++j) {
      // The directions have unit length, so their dot product is the cosine of the angle, which
      // falls as the angle grows. One wide enough pair settles it and ends both loops.
      wide = KVT::dot(directions[i], directions[j]) < minRayAngleCosine;
    }
  }
  if (!wide) return std::nullopt;
  const std::optional<KVT::Vec3> position = KVT::triangulatePoint(input, 3);
  // Written as a negation so that a NaN depth is refused too; minDepth <= 0.0 would let it
  // through.
  if (!position || !(input.minDepth > 0.0)) return std::nullopt;
  point.position = *position;
  return point;
}

std::pair<std::vector<KVT::CalibPoint>, std::vector<Track>> makeTiePoints(
    const KVT::Calib& at, const KeypointTable& keypoints, const std::vector<Track>& tracks) {
  // Small LAPACK calls inside the parallel loop: a team of BLAS threads per call only spins.
  KVT::ScopedBlasThreads singleThreadedBlas(1);
  // Points in track order, whatever the number of threads: the adjustment that follows sees
  // the same problem on every run.
  std::vector<std::optional<KVT::CalibPoint>> points(tracks.size());
  const auto count = static_cast<std::int64_t>(tracks.size());
#pragma omp parallel for schedule(static)
  // Each iteration writes only its own slot and reads shared data that nobody changes, so no lock
  // is needed.
  for (std::int64_t k = 0; k < count; ++k) {
    points[static_cast<std::size_t>(k)] =
        makeTiePoint(at, keypoints, tracks[static_cast<std::size_t>(k)]);
  }
  std::pair<std::vector<KVT::CalibPoint>, std::vector<Track>> result;
  // Serial compaction keeps both lists aligned: if track 1 of 0, 1, 2 gives no point, entry 1 of
  // each list belongs to track 2.
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (!points[k]) continue;
    result.first.push_back(std::move(*points[k]));
    result.second.push_back(tracks[k]);
  }
  return result;
}

void replaceTiePoints(const KeypointTable& keypoints, std::vector<Track>& tracks, KVT::Calib& at) {
  if (at.poses.empty()) {
    at.tiePoints.clear();
    return;
  }
  auto [points, kept] = makeTiePoints(at, keypoints, tracks);
  at.tiePoints = std::move(points);
  tracks = std::move(kept);
}

void buildTiePointsFromTriplets(
    const std::map<KVT::PhotoTriplet, std::vector<TripleMatch>>& tripletMatches, KVT::Calib& at,
    const KeypointTable& keypoints) {
  std::vector<Track> tracks = buildTripletTracks(tripletMatches, at);
  replaceTiePoints(keypoints, tracks, at);
}

}  // namespace KVT
