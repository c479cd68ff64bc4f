#pragma once

#include <iosfwd>

namespace KVT {

class Calib;

// Keeps the photos, in order, whose pose id names a pose of the AT; true when any was removed.
bool removePhotosWithoutPose(Calib& at);

// Sets the near, median and far depths of every photo to 0, so that the next depth range
// computation measures them all again.
void clearPhotoDepthRanges(Calib& at);

// Prints on the standard output how the photos are linked by shared points (two photos are
// linked when at least `minSharedPoints` tie or control points are measured in both): the
// histogram of links per photo and, with two cameras or more, per camera the histogram of links
// to photos of other cameras. Measures of photos missing from the AT are not counted. Returns the
// standard output.
std::ostream& printPhotoGraphReport(const Calib& at, int minSharedPoints);

}  // namespace KVT
