#pragma once

#include <vector>

#include "core/matrix3.h"

namespace KVT {

// Geodetic points: latitude and longitude in radians, height in metres.

// The WGS84 ellipsoidal height of a point whose height is above the EGM96 geoid, through GDAL
// and PROJ's EGM96 grid. The point comes back unchanged when that conversion is not available
// (a warning says so once per process) or fails for the point.
Vec3 ellipsoidalHeightFromEGM96(const Vec3& geodetic);

enum class GeoidDirection {
  Subtract,  // ellipsoidal heights to heights above the geoid: h - N
  Add,       // the reverse: h + N
};

// Converts the heights in place with the geoid tool of the install's "bin" folder and its grid,
// run in a private folder of the suite's temporary directory. True when the heights were changed;
// on failure, a private folder that cannot be made included, one line is printed on the error
// stream and the heights stay as they were.
bool computeGeoidHeights(std::vector<Vec3>& points,
                         GeoidDirection direction = GeoidDirection::Subtract);

}  // namespace KVT
