/*
 * Cuts, joins, scales and intersects axis-aligned boxes by working on their bounds one axis at a
 * time. Results are built through makeBox3, which keeps the bounds as given, so an operation that
 * needs sorted bounds must sort them itself. The octant split rests on halveBox, which picks the
 * axis with longestAxis and leaves the cut to splitBox.
 */
#include "geodesy/box_utils.h"

#include <algorithm>

namespace KVT {
namespace {

Box3 makeBox(const double mn[3], const double mx[3]) {
  return makeBox3(mn[0], mn[1], mn[2], mx[0], mx[1], mx[2]);
}

void bounds(const Box3& b, double mn[3], double mx[3]) {
  for (int i = 0; i < 3; ++i) {
    mn[i] = b.min_coord(i);
    mx[i] = b.max_coord(i);
  }
}

}  // namespace

int longestAxis(const Box3& box) {
  const double dx = box.xmax() - box.xmin();
  const double dy = box.ymax() - box.ymin();
  const double dz = box.zmax() - box.zmin();
  if (dx >= dy && dx >= dz) return 0;
  if (dx <= dy && dy >= dz) return 1;
  return 2;
}

void splitBox(const Box3& box, Box3& lower, Box3& upper, int axis, double c) {
  double mn[3], mx[3];
  // The bounds are copied out before either output is assigned, so an output may be the same
  // object as the input.
  bounds(box, mn, mx);
  double lowMax[3] = {mx[0], mx[1], mx[2]};
  double upMin[3] = {mn[0], mn[1], mn[2]};
  lowMax[axis] = c;
  upMin[axis] = c;
  lower = makeBox(mn, lowMax);
  upper = makeBox(upMin, mx);
}

void halveBox(const Box3& box, Box3& lower, Box3& upper) {
  const int axis = longestAxis(box);
  splitBox(box, lower, upper, axis, (box.min_coord(axis) + box.max_coord(axis)) * 0.5);
}

// The order matters: each later call halves a piece that an earlier one left in its slot, with
// index steps of 4, then 2, then 1. Each piece is cut along its own longest axis, so the index
// bits stand for x, y and z only when the cuts happen to follow that order, as in a cube.
void splitBoxInOctants(const Box3& box, std::array<Box3, 8>& p) {
  halveBox(box, p[0], p[4]);
  halveBox(Box3(p[0]), p[0], p[2]);
  halveBox(Box3(p[0]), p[0], p[1]);
  halveBox(Box3(p[2]), p[2], p[3]);
  halveBox(Box3(p[4]), p[4], p[6]);
  halveBox(Box3(p[4]), p[4], p[5]);
  halveBox(Box3(p[6]), p[6], p[7]);
}

Box3 unionBox(const Box3& a, const Box3& b) {
  double mn[3], mx[3];
  for (int i = 0; i < 3; ++i) {
    mn[i] = std::min(a.min_coord(i), b.min_coord(i));
    mx[i] = std::max(a.max_coord(i), b.max_coord(i));
  }
  return makeBox(mn, mx);
}

Box3 scaleBox(const Box3& box, double f) {
  double mn[3], mx[3];
  for (int i = 0; i < 3; ++i) {
    const double e = (box.max_coord(i) - box.min_coord(i)) * (f * 0.5);
    const double lo = box.min_coord(i) - e, hi = box.max_coord(i) + e;
    // Below f = -1 the two ends cross: 0 to 10 with f = -3 gives e = -15, so lo = 15 and hi = -5,
    // sorted to -5 and 15.
    mn[i] = std::min(lo, hi);
    mx[i] = std::max(lo, hi);
  }
  return makeBox(mn, mx);
}

void extendBox(Box3& box, const Point3& p) {
  double mn[3], mx[3];
  bounds(box, mn, mx);
  for (int i = 0; i < 3; ++i) {
    mn[i] = std::min(mn[i], p[i]);
    mx[i] = std::max(mx[i], p[i]);
  }
  box = makeBox(mn, mx);
}

std::optional<Box3> intersectBoxes(const Box3& a, const Box3& b) {
  double low[3], high[3];
  for (int i = 0; i < 3; ++i) {
    low[i] = std::max(a.min_coord(i), b.min_coord(i));
    high[i] = std::min(a.max_coord(i), b.max_coord(i));
    // The negated test also returns no box when a bound compared here is NaN.
    if (!(low[i] <= high[i])) return std::nullopt;
  }
  return makeBox3(low[0], low[1], low[2], high[0], high[1], high[2]);
}

}  // namespace KVT
