#pragma once

// Removal of the parts of an AT that an adjustment cannot hold: photos without their camera or
// pose, cameras and poses of photos with too few measures, and what those removals leave
// dangling.

#include <cstdint>

namespace KVT {

class Calib;

// Keeps the photos, in order, whose camera id names a camera of the AT; true when any was removed.
bool removePhotosWithoutCamera(Calib& at);

// Keeps only the cameras and poses of the photos measured by at least `minMeasures` image
// measures of tie and control points (measures of photos missing from the AT not counted).
// Photos are not touched. True when a camera or pose was removed.
bool pruneCamerasAndPoses(Calib& at, std::uint64_t minMeasures);

// Repeats pruneCamerasAndPoses, the removal of photos without camera or pose, of pairs and
// measures of missing photos and of tie points with fewer than 2 measures and control points
// without measure, until a whole round changes nothing. Afterwards every photo has its camera and
// pose, every pair and measure names photos, and every photo left has at least `minMeasures`
// measures or shares its camera and pose with one that has.
void pruneIteratively(Calib& at, std::uint64_t minMeasures);

}  // namespace KVT
