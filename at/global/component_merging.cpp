/*
 * Joins two components that share at least three photos into one AT in the frame of the first. The
 * centres of the shared photos give a similarity that moves B onto A; tracks with a common
 * observation are then fused by union-find, and shared poses are averaged. The result is refined
 * and filtered with ideal cameras, after which the real cameras are put back. When the components
 * cannot be joined, the output stays empty.
 */
#include "at/global/component_merging.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "at/base/calib_pruning.h"
#include "at/base/georeferencing.h"
#include "at/base/reprojection.h"
#include "at/base/similarity.h"
#include "at/global/observation.h"
#include "at/global/pose_adjustment.h"
#include "at/orientation/bundle_adjustment.h"

namespace KVT {

namespace {

Eigen::Quaterniond quaternionOf(const KVT::Matrix_3& r) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  }
  return Eigen::Quaterniond(m).normalized();
}

// An ordered set, because the intersection of the two photo lists needs sorted ranges.
std::set<std::int32_t> photoIds(const KVT::Calib& at) {
  std::set<std::int32_t> ids;
  for (const KVT::Photo& photo : at.photos) ids.insert(photo.id);
  return ids;
}

// Null when the photo or its pose is missing. The pointer refers into `at` and lasts only as long
// as that pose stays in place.
const KVT::Pose* poseOfPhoto(const KVT::Calib& at, std::int32_t photoId) {
  const auto photo = at.photos.find(photoId);
  if (photo == at.photos.end()) return nullptr;
  const auto pose = at.poses.find(photo->poseId);
  return pose == at.poses.end() ? nullptr : &*pose;
}

// Geometric mean over the cameras of their pixel thresholds in normalised units; 1 without
// cameras.
double normalisedThreshold(const KVT::Calib& at, double ratio) {
  if (at.cameras.empty()) return 1.0;
  // Logs turn the geometric mean into a plain average: thresholds of 12 / 3000 = 0.004 and 4 /
  // 4000 = 0.001 give 0.002. Focal lengths and thresholds must be positive.
  double logSum = 0;
  for (const KVT::Camera& camera : at.cameras) {
    logSum += std::log(camera.pixelThreshold(ratio) / camera.focalLength);
  }
  return std::exp(logSum / static_cast<double>(at.cameras.size()));
}

// For each observation, the track of A and the track of B that hold it (the last one when
// several do).
struct TrackSides {
  std::map<Observation, std::size_t> ofA, ofB;
};

}  // namespace

// For two unit quaternions the normalised sum lies halfway between the rotations: 0 and 20 degrees
// about one axis give 10.
KVT::Matrix_3 meanRotation(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  const Eigen::Quaterniond qa = quaternionOf(a);
  Eigen::Quaterniond qb = quaternionOf(b);
  // q and -q are the same rotation, but adding opposite signs would cancel instead of average.
  // After the flip the sum has a length of at least the square root of 2, so it can be normalised.
  if (qa.dot(qb) < 0) qb.coeffs() = -qb.coeffs();
  Eigen::Quaterniond mean;
  mean.coeffs() = qa.coeffs() + qb.coeffs();
  mean.normalize();
  const Eigen::Matrix3d m = mean.toRotationMatrix();
  return KVT::Matrix_3::fromRows(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0),
                                 m(2, 1), m(2, 2));
}

// `merged` is emptied before the inputs are read, so it must not be the AT of either component.
// Callers recognise a refused merge by its lack of photos.
void mergeComponents(const DurevEZComponent& a, const DurevEZComponent& b,
                     const KeypointTable& keypoints, KVT::Calib& merged, double ratio) {
  merged = KVT::Calib();
  const std::set<std::int32_t> photosA = photoIds(a.at), photosB = photoIds(b.at);
  std::vector<std::int32_t> shared;
  std::set_intersection(photosA.begin(), photosA.end(), photosB.begin(), photosB.end(),
                        std::back_inserter(shared));
  if (shared.size() == 2) {
    std::cout << " Calibs share 2 cameras, cannot be merged yet." << std::endl;
    return;
  }
  if (shared.size() < 2) return;

  // The two lists are paired by index, so a photo enters both or neither. B is the source because
  // its frame is the one that moves.
  std::vector<KVT::Vec3> target, source;
  for (std::int32_t id : shared) {
    const KVT::Pose* pa = poseOfPhoto(a.at, id);
    const KVT::Pose* pb = poseOfPhoto(b.at, id);
    if (!pa || !pb) continue;
    target.push_back(pa->transform.center);
    source.push_back(pb->transform.center);
  }
  // Nothing for fewer than 3 centres, or centres at one place or on one line.
  const std::optional<KVT::Similarity> similarity = KVT::estimateSimilarity(source, target);
  // The shared count includes photos without a pose on one side, so the merge can fail even when
  // it shows 3 or more.
  std::cout << "Try to merge two components: "
            << "\n"
            << "\t#ima: " << a.at.photos.size() << "\n"
            << "\t#ima: " << b.at.photos.size() << "\n"
            << "\t#shared: " << shared.size() << std::endl
            << "\t" << (similarity ? " merge -> Success" : " merge -> Failure") << std::endl;
  if (!similarity) return;

  std::vector<KVT::CalibPoint> tracksA = a.tracksL3;
  restrictTracksToPhotos(a.at.photos, tracksA);
  // B is const, so a copy is moved. Its level tracks replace the copy's tie points before the
  // similarity is applied, so they belong to the AT that is moved.
  KVT::Calib movedB = b.at;
  movedB.tiePoints = b.tracksL3;
  KVT::applySimilarity(movedB, *similarity);
  restrictTracksToPhotos(b.at.photos, movedB.tiePoints);

  // Observation graph: consecutive measures of a track are joined.
  std::map<Observation, std::uint32_t> vertexOf;
  // A vertex number indexes both `observations` and `parent`, so the two must grow together. A new
  // vertex starts as its own root.
  std::vector<Observation> observations;
  std::vector<std::uint32_t> parent;
  const auto vertex = [&](const Observation& o) {
    const auto [it, inserted] =
        vertexOf.emplace(o, static_cast<std::uint32_t>(observations.size()));
    if (inserted) {
      observations.push_back(o);
      parent.push_back(it->second);
    }
    return it->second;
  };
  // Each step links a vertex to its grandparent, which shortens later searches: from the chain 3,
  // 2, 1, 0 a search from 3 goes to 1, then 0.
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  TrackSides sides;
  const auto addTracks = [&](const std::vector<KVT::CalibPoint>& tracks,
                             std::map<Observation, std::size_t>& side) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      std::optional<std::uint32_t> previous;
      for (const KVT::ImageMeasure& m : tracks[t].measures) {
        const Observation o{m.photoId, m.keypointIndex};
        const std::uint32_t v = vertex(o);
        side[o] = t;
        if (previous) {
          // The smaller number becomes the root. If A has a track over observations x and y, and B
          // one over y and z, the common y puts all three in one group.
          const std::uint32_t p = root(*previous), q = root(v);
          if (p < q) parent[q] = p;
          if (q < p) parent[p] = q;
        }
        previous = v;
      }
    }
  };
  // A goes first so that its observations get the lowest numbers. A group containing any of them
  // then begins with one, which the choice of position below relies on.
  addTracks(tracksA, sides.ofA);
  addTracks(movedB.tiePoints, sides.ofB);

  // Kept per side because the same photo may refer to different pose ids in A and B.
  std::set<std::int32_t> sharedPoseIdsA, sharedPoseIdsB;
  for (std::int32_t id : shared) {
    sharedPoseIdsA.insert(a.at.photos.find(id)->poseId);
    sharedPoseIdsB.insert(movedB.photos.find(id)->poseId);
  }
  for (const KVT::Camera& camera : a.at.cameras) merged.cameras.insert(camera);
  for (const KVT::Photo& photo : a.at.photos) merged.photos.insert(photo);
  for (const KVT::Pose& pose : a.at.poses) {
    // Poses of shared photos are held back here and for B, since their averages are inserted
    // further down.
    if (!sharedPoseIdsA.count(pose.id)) merged.poses.insert(pose);
  }
  for (const KVT::Camera& camera : movedB.cameras) {
    if (!merged.cameras.contains(camera.id)) merged.cameras.insert(camera);
  }
  for (const KVT::Photo& photo : movedB.photos) {
    if (!merged.photos.contains(photo.id)) merged.photos.insert(photo);
  }
  for (const KVT::Pose& pose : movedB.poses) {
    if (!sharedPoseIdsB.count(pose.id) && !merged.poses.contains(pose.id)) {
      merged.poses.insert(pose);
    }
  }
  // B's poses are already in A's frame, which makes the averages meaningful. A shared photo with a
  // pose on one side only gets none here, and a pose used by several photos is averaged once.
  for (std::int32_t id : shared) {
    const KVT::Pose* pa = poseOfPhoto(a.at, id);
    const KVT::Pose* pb = poseOfPhoto(movedB, id);
    if (!pa || !pb || merged.poses.contains(pa->id)) continue;
    // A's record keeps the photo's label and prior position.
    KVT::Pose pose = *pa;
    pose.transform.center = 0.5 * (pa->transform.center + pb->transform.center);
    pose.transform.rotation = meanRotation(pa->transform.rotation, pb->transform.rotation);
    merged.poses.insert(pose);
  }

  std::vector<std::vector<std::uint32_t>> groups;
  {
    // Maps a root to its group, with UINT32_MAX meaning none yet. Visiting vertices in rising
    // order leaves each group sorted.
    std::vector<std::uint32_t> groupOfRoot(observations.size(), UINT32_MAX);
    for (std::uint32_t v = 0; v < observations.size(); ++v) {
      const std::uint32_t r = root(v);
      if (groupOfRoot[r] == UINT32_MAX) {
        groupOfRoot[r] = static_cast<std::uint32_t>(groups.size());
        groups.emplace_back();
      }
      groups[groupOfRoot[r]].push_back(v);
    }
  }
  merged.tiePoints.reserve(groups.size());
  std::vector<Observation> group;
  for (const std::vector<std::uint32_t>& members : groups) {
    group.clear();
    for (std::uint32_t v : members) group.push_back(observations[v]);
    // Fusing can put two keypoints of one photo in a group: A links keypoint 5 of photo 1 to an
    // observation that B links to keypoint 6 of photo 1. Such a group is dropped whole.
    if (hasRepeatedPhoto(group)) {
      std::cout << " To handle later" << std::endl;
      continue;
    }
    KVT::CalibPoint point;
    bool known = true;
    for (const Observation& o : group) {
      const auto entry = keypoints.find(o.photoId);
      // The negative test precedes the cast, which would turn -1 into a huge index. One unusable
      // keypoint discards the whole group.
      if (entry == keypoints.end() || o.keypointIndex < 0 ||
          static_cast<std::size_t>(o.keypointIndex) >= entry->second.positions.size()) {
        known = false;
        break;
      }
      const KVT::Vec2& p = entry->second.positions[static_cast<std::size_t>(o.keypointIndex)];
      point.measures.push_back({o.keypointIndex, o.photoId, p[0], p[1]});
    }
    if (!known) continue;
    // Looking at the first observation suffices, because A's come first. One absent from A was
    // added by B, so the lookup in B's map succeeds.
    const auto inA = sides.ofA.find(group.front());
    point.position = inA != sides.ofA.end()
                         ? tracksA[inA->second].position
                         : movedB.tiePoints[sides.ofB.at(group.front())].position;
    merged.tiePoints.push_back(std::move(point));
  }

  // The measures are normalised and undistorted: the adjustment and the outlier test run with
  // ideal cameras, the real ones come back at the end.
  const double threshold = normalisedThreshold(merged, ratio);
  // A copy by value, since the loop below overwrites the originals. The threshold is computed
  // before that because it needs the real focal lengths.
  const KVT::IndexedVector<KVT::Camera> cameras = merged.cameras;
  for (KVT::Camera& camera : merged.cameras) {
    camera.focalLength = 1;
    camera.principalPoint = {0, 0};
    camera.aspectRatio = 1;
    camera.skew = 0;
    camera.distortion = KVT::Distortion();
    camera.directDistortion = true;
  }
  std::cout << "Erasing unstable parts of AT to avoid degeneracy of bundle adjustment: ";
  const int performed = adjustPrunedPoses(merged, threshold, 50);
  // A failure is reported but does not end the merge: filtering, pruning and the return of the
  // cameras still follow.
  if (performed < 0) std::cerr << "Error: failed to optimize poses with BA" << std::endl;
  std::cout << performed << " iterations performed" << std::endl;
  std::cout << "Reprojection errors after BA: " << std::endl;
  printReprojectionErrors(merged, nullptr);
  std::cout << "Erasing outliers: ";
  KVT::filterPointsByReprojectionError(merged, threshold, merged.tiePoints);
  // Pruning comes after the filter so that it works on what the removal of outliers has left.
  KVT::pruneIteratively(merged, 10);
  std::cout << "Reprojection errors after BA and outlier deletion: " << std::endl;
  printReprojectionErrors(merged, nullptr);
  // Only the cameras change back; the measures keep the normalised coordinates taken from the
  // keypoint table, so callers must not read them as pixels.
  merged.cameras = cameras;
}

}  // namespace KVT
