/*
 * Prunes an AT down to the parts that are measured well enough and refer to each other. Poorly
 * measured photos fall indirectly: their cameras and poses go first, unless a well-measured photo
 * uses them too, and the photo filters then drop the photos left without one. The steps repeat
 * because one removal can expose another.
 */
#include "at/base/calib_pruning.h"

#include <map>
#include <set>

#include "at/base/calib_operations.h"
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
    // A photo without measures has no entry and counts as 0, so a minimum of 0 lets every photo
    // pass.
    if ((count == counts.end() ? 0 : count->second) < minMeasures) continue;
    cameras.insert(photo.cameraId);
    poses.insert(photo.poseId);
  }
  // Both results are stored first, because || between the calls would skip the poses whenever a
  // camera was removed.
  const bool camerasChanged = at.cameras.keepIds(cameras);
  const bool posesChanged = at.poses.keepIds(poses);
  return camerasChanged || posesChanged;
}

void pruneIteratively(Calib& at, std::uint64_t minMeasures) {
  // Every step in every round: stopping at the first step that changes nothing would leave, say,
  // the measures of a photo missing from the start, and the adjustment refuses those.
  for (bool changed = true; changed;) {
    changed = pruneCamerasAndPoses(at, minMeasures);
    // The call stands left of || so that it runs even when changed is already true.
    changed = removePhotosWithoutCamera(at) || changed;
    changed = removePhotosWithoutPose(at) || changed;
    changed = at.removePairsOfMissingPhotos() || changed;
    changed = at.removeMeasuresOfMissingPhotos() || changed;
    changed = at.removeTiePointsWithFewMeasures(2) || changed;
    changed = at.removeControlPointsWithFewMeasures(1) || changed;
  }
}

}  // namespace KVT
