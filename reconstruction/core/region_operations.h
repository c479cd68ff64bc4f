#pragma once

// What the reconstruction tools do with the regions of a tile besides reading and testing points:
// intersect two regions, split a box at a point set, measure, test segments and tracks, write a
// region file. Points, segments and tracks are given in the target system; boxes are closed
// (a point on a face counts as inside).

#include <filesystem>
#include <optional>
#include <vector>

#include "geodesy/region.h"

namespace KVT {

class Views;
struct Track;

// Distance between the box's minimum and maximum corners carried into the target system (for a
// 2D box at height 0); the largest double for the whole space, 0 for no region.
double regionDiagonal(const Region& region);

// The common part of two regions with the transformations of the box-holding one, or nothing
// when the two have different transformations. The whole space gives the other region; no
// region, or boxes that do not meet, give a present region of kind None; a 2D box meeting a 3D
// box takes that box's heights.
std::optional<Region> intersectRegions(const Region& a, const Region& b);

// Splits a 3D box in two along the axis whose edge is longest in the target system, at the
// median of the points inside (`useMedian`) or at the middle of their bounding box: `first` gets
// the lower part, `second` the upper one, both copies of the region otherwise. False, with both
// left as they were, for a region that is no 3D box, when no point is inside, when the points'
// bounding box is shorter than `minDiagonal`, or when the cut would leave every point in one
// half (coincident points): such a part cannot be made smaller.
bool splitRegion(const Region& region, const std::vector<Point3>& points, double minDiagonal,
                 bool useMedian, Region& first, Region& second);

// Whether the closed segment from p to q shares a point with the region (for a 2D box, seen from
// above).
bool regionIntersectsSegment(const Region& region, const Point3& p, const Point3& q);

// Keeps the tracks that concern a region: inside it, or seen by a view through it. Reads the
// region and the views only, so one filter may serve many threads at once.
class RegionTrackFilter {
 public:
  // Both must outlive the filter and stay unchanged while it is used.
  RegionTrackFilter(const Region& region, const Views& views);

  // True when the region holds the track's position or the segment from the position to the
  // optical centre of one of its views crosses the region. View ids the views lack are skipped.
  bool accepts(const Track& track) const;

 private:
  const Region& region_;
  const Views& views_;
  std::vector<Point3> centers_;  // by position in the views, in the region's system
};

// Writes the region under a root "Region" of version "1.0", with its systems when it has
// transformations: enciphered (container of type "xml"), or as plain XML under the file's lock
// (waiting up to 60 s). The target is replaced only when all was written; failures are printed on
// the error stream.
bool saveRegionFile(const Region& region, const std::filesystem::path& path, bool enciphered);

}  // namespace KVT
