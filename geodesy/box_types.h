#pragma once

#include <CGAL/Simple_cartesian.h>

namespace KVT {

// The geometry kernel of regions and boxes: CGAL's Cartesian kernel over doubles.
using GeoKernel = CGAL::Simple_cartesian<double>;
using Point3 = GeoKernel::Point_3;
using Point2 = GeoKernel::Point_2;
using Triangle3 = GeoKernel::Triangle_3;
using Triangle2 = GeoKernel::Triangle_2;
using Box3 = GeoKernel::Iso_cuboid_3;
using Box2 = GeoKernel::Iso_rectangle_2;

// Boxes from their bounds exactly as given: no sorting and no ordering precondition (stored
// boxes may come in unordered).
inline Box3 makeBox3(double xMin, double yMin, double zMin, double xMax, double yMax, double zMax) {
  return Box3(xMin, yMin, zMin, xMax, yMax, zMax, 1.0);
}
inline Box2 makeBox2(double xMin, double yMin, double xMax, double yMax) {
  return Box2(xMin, yMin, xMax, yMax, 1.0);
}

}  // namespace KVT
