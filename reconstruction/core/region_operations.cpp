/*
 * Intersects, splits and measures regions, tests segments and tracks against them, and writes them
 * to disk. Boxes stay in the region's own system while points arrive and lengths are compared in
 * the target system, so points are carried across with toRegionSRS and transformToTargetSRS.
 * Segment, point and track tests on boxes all end in the same slab clipping. The track filter
 * carries the optical centres over when it is built, which leaves one transformation per track.
 */
#include "reconstruction/core/region_operations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/child_process.h"
#include "core/file_ops.h"
#include "core/property_tree.h"
#include "data/tracks.h"
#include "data/views.h"
#include "geodesy/box_utils.h"

namespace KVT {

namespace {

double squaredDistance(const Point3& a, const Point3& b) {
  const double dx = a.x() - b.x(), dy = a.y() - b.y(), dz = a.z() - b.z();
  return dx * dx + dy * dy + dz * dz;
}

double coordinate(const Point3& p, int axis) { return p[axis]; }

// Clips the parameter range [t0, t1] of p + t (q - p) to lo <= coordinate <= hi on one axis.
// False when nothing is left.
bool clipAxis(double p, double q, double lo, double hi, double& t0, double& t1) {
  const double d = q - p;
  // A segment parallel to the slab has no parameter to solve for, and dividing by zero would give
  // infinities or NaN. It lies between the bounds over its whole length or not at all.
  if (d == 0) return lo <= p && p <= hi;
  double a = (lo - p) / d, b = (hi - p) / d;
  if (a > b) std::swap(a, b);
  // The range only ever narrows, and it is carried by reference from axis to axis. With p = -1, q
  // = 2 and bounds 0 to 1, d is 3 and the part left is 1/3 to 2/3.
  t0 = std::max(t0, a);
  t1 = std::min(t1, b);
  return t0 <= t1;
}

// Slab test on closed bounds: a segment that only touches a face meets the box. A box whose
// minimum exceeds its maximum on some axis holds nothing.
bool segmentMeetsBounds(const Point3& p, const Point3& q, const double* lo, const double* hi,
                        int axes) {
  // Parameters 0 and 1 are the end points, so starting from this range tests the segment and not
  // its whole line. The axes share one range, since a single stretch must satisfy them all at
  // once.
  double t0 = 0, t1 = 1;
  for (int axis = 0; axis < axes; ++axis)
    if (!clipAxis(p[axis], q[axis], lo[axis], hi[axis], t0, t1)) return false;
  return true;
}

// Works on a copy taken by value, so the result keeps the transformations and only the kind
// changes.
Region withKind(Region region, Region::Kind kind) {
  region.kind = kind;
  return region;
}

// Turns a rectangle into a 3D box with borrowed heights, so that a mixed pair can go through the
// same path as two 3D boxes.
Box3 extendedToHeights(const Box2& rectangle, const Box3& heights) {
  return makeBox3(rectangle.xmin(), rectangle.ymin(), heights.zmin(), rectangle.xmax(),
                  rectangle.ymax(), heights.zmax());
}

// The carrier supplies everything but the kind and the box. Boxes without a common part become
// kind None here, which callers can tell from the nullopt of differing transformations.
Region boxIntersection(const Region& carrier, const Box3& a, const Box3& b) {
  const std::optional<Box3> common = intersectBoxes(a, b);
  if (!common) return withKind(carrier, Region::None);
  Region result = withKind(carrier, Region::Box3D);
  result.cuboid = *common;
  return result;
}

}  // namespace

double regionDiagonal(const Region& region) {
  switch (region.kind) {
    case Region::Box3D: {
      const Box3& b = region.cuboid;
      return std::sqrt(
          squaredDistance(region.transformToTargetSRS(Point3(b.xmin(), b.ymin(), b.zmin())),
                          region.transformToTargetSRS(Point3(b.xmax(), b.ymax(), b.zmax()))));
    }
    case Region::Box2D: {
      const Box2& r = region.rectangle;
      return std::sqrt(squaredDistance(region.transformToTargetSRS(Point3(r.xmin(), r.ymin(), 0)),
                                       region.transformToTargetSRS(Point3(r.xmax(), r.ymax(), 0))));
    }
    case Region::Full:
      return std::numeric_limits<double>::max();
    case Region::None:
      break;
  }
  return 0;
}

std::optional<Region> intersectRegions(const Region& a, const Region& b) {
  // Box coordinates compare only within one system, so this comes first: even a region of kind
  // None gives nullopt when the transformations differ.
  if (!a.hasSameTransformations(b)) return std::nullopt;
  // Must precede the tests for Full, or none and full could return the whole space.
  if (a.kind == Region::None || b.kind == Region::None) return withKind(a, Region::None);
  if (a.kind == Region::Full) return b;
  if (b.kind == Region::Full) return a;
  if (a.kind == Region::Box2D && b.kind == Region::Box2D) {
    const Box2 &r = a.rectangle, &s = b.rectangle;
    const double xMin = std::max(r.xmin(), s.xmin()), xMax = std::min(r.xmax(), s.xmax());
    const double yMin = std::max(r.ymin(), s.ymin()), yMax = std::min(r.ymax(), s.ymax());
    // The strict comparison keeps boxes that only touch: 0 to 1 and 1 to 2 leave the range 1 to 1,
    // a box of no width, and not None.
    if (xMin > xMax || yMin > yMax) return withKind(a, Region::None);
    Region result = withKind(a, Region::Box2D);
    result.rectangle = makeBox2(xMin, yMin, xMax, yMax);
    return result;
  }
  if (a.kind == Region::Box3D && b.kind == Region::Box3D)
    return boxIntersection(a, a.cuboid, b.cuboid);
  // Only mixed pairs get this far. The rectangle takes the other box's heights, so these pass
  // through unchanged. The 2D region is the carrier in either order, which is harmless as both
  // have the same transformations.
  if (a.kind == Region::Box2D)
    return boxIntersection(a, extendedToHeights(a.rectangle, b.cuboid), b.cuboid);
  return boxIntersection(b, a.cuboid, extendedToHeights(b.rectangle, a.cuboid));
}

bool splitRegion(const Region& region, const std::vector<Point3>& points, double minDiagonal,
                 bool useMedian, Region& first, Region& second) {
  if (region.kind != Region::Box3D) return false;
  const Box3& box = region.cuboid;
  std::vector<Point3> inside;
  for (const Point3& point : points) {
    // Kept in the region's system, because the box and the cut are both expressed there.
    const Point3 p = region.toRegionSRS(point);
    if (box.xmin() <= p.x() && p.x() <= box.xmax() && box.ymin() <= p.y() && p.y() <= box.ymax() &&
        box.zmin() <= p.z() && p.z() <= box.zmax())
      inside.push_back(p);
  }
  if (inside.empty()) return false;

  std::array<double, 3> lo{inside[0].x(), inside[0].y(), inside[0].z()}, hi = lo;
  for (const Point3& p : inside)
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], coordinate(p, axis));
      hi[axis] = std::max(hi[axis], coordinate(p, axis));
    }
  const Point3 minCorner = region.transformToTargetSRS(Point3(lo[0], lo[1], lo[2]));
  const Point3 maxCorner = region.transformToTargetSRS(Point3(hi[0], hi[1], hi[2]));
  // Squares on both sides save a root. Equality goes on to the split: corners 5 apart with a
  // minimum of 5 compare 25 > 25.
  if (minDiagonal * minDiagonal > squaredDistance(minCorner, maxCorner)) return false;

  // The longest edge from the minimum corner, measured in the target system.
  int axis = 0;
  // Starting below zero lets axis 0 win even at length 0, and the strict test below keeps the
  // earlier axis on a tie: lengths 2, 3 and 3 choose y.
  double longest = -1;
  for (int k = 0; k < 3; ++k) {
    // Moves along one axis only. The edge is measured after the transformation, since equal steps
    // on the region's axes need not be equal lengths in the target.
    std::array<double, 3> corner = lo;
    corner[k] = hi[k];
    const double length = squaredDistance(
        minCorner, region.transformToTargetSRS(Point3(corner[0], corner[1], corner[2])));
    if (length > longest) longest = length, axis = k;
  }

  double cut;
  if (useMedian) {
    std::vector<double> values;
    values.reserve(inside.size());
    for (const Point3& p : inside) values.push_back(coordinate(p, axis));
    // An even count takes the upper of the two middle values: 1, 2, 3, 8, 9, 9.5 has index 3,
    // which is 8. nth_element puts that value in place without a full sort.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    cut = *middle;
  } else {
    cut = 0.5 * (lo[axis] + hi[axis]);
  }
  // A cut at either end of the points keeps all of them in one half, which would be split the
  // same way again for ever.
  if (!(lo[axis] < cut && cut < hi[axis])) return false;

  Box3 lower, upper;
  splitBox(box, lower, upper, axis, cut);
  // The outputs are written only from here on, after the last refusal, which is what leaves them
  // untouched on false.
  first = region;
  first.cuboid = lower;
  second = region;
  second.cuboid = upper;
  return true;
}

namespace {

// The segment test on end points already in the region's system.
bool segmentMeetsRegion(const Region& region, const Point3& a, const Point3& b) {
  if (region.kind == Region::None) return false;
  if (region.kind == Region::Full) return true;
  if (region.kind == Region::Box3D) {
    const Box3& box = region.cuboid;
    const double lo[3] = {box.xmin(), box.ymin(), box.zmin()};
    const double hi[3] = {box.xmax(), box.ymax(), box.zmax()};
    return segmentMeetsBounds(a, b, lo, hi, 3);
  }
  // Box2D is the only kind left. Two axes are tested, so height plays no part.
  const Box2& r = region.rectangle;
  const double lo[2] = {r.xmin(), r.ymin()};
  const double hi[2] = {r.xmax(), r.ymax()};
  return segmentMeetsBounds(a, b, lo, hi, 2);
}

bool regionSystemContains(const Region& region, const Point3& q) {
  // A degenerate segment is its point: the same closed test as Region::contains.
  return segmentMeetsRegion(region, q, q);
}

}  // namespace

bool regionIntersectsSegment(const Region& region, const Point3& p, const Point3& q) {
  return segmentMeetsRegion(region, region.toRegionSRS(p), region.toRegionSRS(q));
}

RegionTrackFilter::RegionTrackFilter(const Region& region, const Views& views)
    : region_(region), views_(views) {
  // Each optical centre is carried into the region's system once, not once per track.
  centers_.reserve(views.size());
  // centers_ follows the iteration order of the views, because accepts indexes it by an iterator's
  // distance from begin(). Views added or removed later would break that match.
  for (const View& view : views) {
    const Vec3& c = view.camera.center;
    centers_.push_back(region.toRegionSRS(Point3(c[0], c[1], c[2])));
  }
}

bool RegionTrackFilter::accepts(const Track& track) const {
  if (region_.kind == Region::None) return false;
  if (region_.kind == Region::Full) return true;
  const Point3 position =
      region_.toRegionSRS(Point3(track.position[0], track.position[1], track.position[2]));
  // Tried first because it needs no view lookup; the carried position then serves each line of
  // sight.
  if (regionSystemContains(region_, position)) return true;
  for (const int32_t id : track.visibility) {
    const auto view = views_.find(id);
    if (view == views_.end()) continue;
    if (segmentMeetsRegion(region_, position, centers_[static_cast<size_t>(view - views_.begin())]))
      return true;
  }
  return false;
}

bool saveRegionFile(const Region& region, const std::filesystem::path& path, bool enciphered) {
  ptree tree;
  ptree& node = tree.put("Region", "");
  node.put("<xmlattr>.version", "1.0");
  region.save(node);
  if (!enciphered) return savePropertyTreeLocked(tree, path, kFileTimeout);  // prints its failure
  // The locked save above reports its own failure, so a message is printed here for the enciphered
  // path alone.
  if (savePropertyTree(tree, path, true)) return true;
  writeQuoted(std::cerr << "Error: Failed to save region to ", path.string()) << std::endl;
  return false;
}

}  // namespace KVT
