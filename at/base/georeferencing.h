#pragma once

// Placing an AT in a target frame by one similarity: estimated from its control points or from
// its photos' prior positions, then applied to the whole AT.

#include <optional>

#include "at/base/similarity.h"

namespace KVT {

class Calib;
struct CalibPoint;

// The similarity from the AT's frame to the frame of its control points' surveyed positions,
// fitted to the positions that the control points triangulate to (see triangulateCalibPoint).
// Control points that do not triangulate (fewer than 2 usable measures, parallel rays) take no
// part. With `verbose`, prints on the standard output "Insufficient control points to estimate a
// similarity transformation" when there is no result, else one line per control point in order:
// "Control point #<k>: 2D triangulation error=<rms> pixels, 3D registration error=<distance>",
// or "Insufficient measurements" after the number for one that does not triangulate. The AT is
// not changed.
std::optional<Similarity> georeferenceFromControlPoints(const Calib& at, bool verbose);

// The similarity from the AT's frame to the frame of its poses' prior positions (the centre of
// the initial transform; (0, 0, 0) means none). Poses without orientation or without a finite
// centre take no part. With `verbose`, prints "Insufficient GPS positions to estimate a
// similarity transformation" when there is no result, else one line per pose in order:
// "Pose <id>: 3D registration error=<distance>", or after the id "No GPS position" for a pose
// without prior position and "Undefined pose" for one without orientation. The AT is not changed.
std::optional<Similarity> georeferenceFromGpsPositions(const Calib& at, bool verbose);

// Moves the AT by the similarity: pose centres C become s R (C - C_s) and rotations R_p R^T, tie
// point positions likewise, photo depths are multiplied by s. Control points (already in the
// target frame), prior poses, cameras and pairs stay as they are.
void applySimilarity(Calib& at, const Similarity& similarity);

}  // namespace KVT
