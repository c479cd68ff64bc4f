#pragma once

#include <array>
#include <optional>

#include "geodesy/box_types.h"

namespace KVT {

// Operations on axis-aligned boxes. Axes are 0 (x), 1 (y), 2 (z). No operation checks that a
// box is ordered unless stated.

// The axis of the largest extent; ties go to x before y and y before z.
int longestAxis(const Box3& box);
// lower: the box with its maximum along the axis set to c; upper: with its minimum set to c.
void splitBox(const Box3& box, Box3& lower, Box3& upper, int axis, double c);
// splitBox along the longest axis at its midpoint.
void halveBox(const Box3& box, Box3& lower, Box3& upper);
// Seven halvings; a cube gives its octants at index 4 (upper x) + 2 (upper y) + (upper z).
void splitBoxInOctants(const Box3& box, std::array<Box3, 8>& pieces);
Box3 unionBox(const Box3& a, const Box3& b);
// The extent becomes (1 + f) times the old one around the same centre, min and max reordered.
Box3 scaleBox(const Box3& box, double f);
void extendBox(Box3& box, const Point3& p);
// The common part of two ordered boxes; empty when on some axis the larger minimum exceeds the
// smaller maximum, so boxes that only touch intersect (in a flat box).
std::optional<Box3> intersectBoxes(const Box3& a, const Box3& b);

}  // namespace KVT
