/*
 * Drops the cameras, poses and photos that lack measures or each other, passing over the block
 * until a step finds nothing more to remove.
 */
#include "at/job/calib_pruning.h"

#include <map>
#include <set>

#include "at/job/calib_operations.h"
#include "data/calib.h"

namespace KVT {

bool removePhotosWithoutCamera(Calib& at) {
  std::set<int32_t> keep;
  for (const Photo& photo : at.photos)
    if (at.cameras.contains(photo.cameraId)) keep.insert(photo.id);
  return at.photos.keepIds(keep);
}

bool pruneCamerasAndPoses(Calib& at, std::uint64_t minMeasures) {
  std::map<int32_t, std::uint64_t> counts;
  for (const std::vector<CalibPoint>* points : {&at.tiePoints, &at.controlPoints})
    for (const CalibPoint& point : *points)
      for (const ImageMeasure& m : point.measures)
        if (at.photos.contains(m.photoId)) ++counts[m.photoId];
  std::set<int32_t> cameras, poses;
  for (const Photo& photo : at.photos) {
    const auto count = counts.find(photo.id);
    // The photo itself stays for now; it goes later in the round only if its camera or pose went,
    // which another photo with enough measures can prevent. A limit of 0 skips no photo.
    if ((count == counts.end() ? 0 : count->second) < minMeasures) continue;
    cameras.insert(photo.cameraId);
    poses.insert(photo.poseId);
  }
  const bool camerasChanged = at.cameras.keepIds(cameras);
  const bool posesChanged = at.poses.keepIds(poses);
  return camerasChanged || posesChanged;
}

void pruneIteratively(Calib& at, std::uint64_t minMeasures) {
  // Each removal can push others below their limits, so the round repeats. It ends, because a
  // round that repeats has removed something.
  for (;;) {
    if (!pruneCamerasAndPoses(at, minMeasures)) return;
    const bool withoutCamera = removePhotosWithoutCamera(at);
    const bool withoutPose = removePhotosWithoutPose(at);
    if (!withoutCamera && !withoutPose) return;
    at.removePairsOfMissingPhotos();
    if (!at.removeMeasuresOfMissingPhotos()) return;
    const bool ties = at.removeTiePointsWithFewMeasures(2);
    const bool controls = at.removeControlPointsWithFewMeasures(1);
    if (!ties && !controls) return;
  }
}

}  // namespace KVT
