#pragma once

// Planar geometry kept in property trees: 2D and 3D points, rings, polygons with holes and
// extruded polygons (a polygon with an optional height range). Readers never stop at a missing
// child: they note "Missing tag <key>" in the context, leave that part as it was and go on; a
// coordinate that is not a number sets the context's error (the enclosing file then fails).

#include <array>
#include <optional>
#include <vector>

#include "core/matrix3.h"
#include "core/property_tree.h"
#include "jobs/optional_box.h"

namespace KVT {

using Vec2 = std::array<double, 2>;

// "X", "Y" (and "Z"); always true.
bool readPoint2(const ptree& node, Vec2& point, ReadingContext* context);
void writePoint2(ptree& node, const Vec2& point, WritingContext* context);
bool readPoint3(const ptree& node, Vec3& point, ReadingContext* context);
void writePoint3(ptree& node, const Vec3& point, WritingContext* context);

}  // namespace KVT

namespace MasterKernel {

// Open rings: each corner once, the first point not repeated at the end.
using Ring = std::vector<KVT::Vec2>;

struct Polygon2d {
  Ring outer;
  std::vector<Ring> inners;
  bool operator==(const Polygon2d& other) const {
    return outer == other.outer && inners == other.inners;
  }
};

struct ExtrudedPolygon2d {
  Polygon2d polygon;
  std::optional<double> zMin;
  std::optional<double> zMax;
  bool operator==(const ExtrudedPolygon2d& other) const {
    return polygon == other.polygon && zMin == other.zMin && zMax == other.zMax;
  }
};

// One "Point" child per point; other children are skipped. Appends to the ring; true.
bool readRing(const KVT::ptree& node, Ring& ring, KVT::ReadingContext* context);
void writeRing(KVT::ptree& node, const Ring& ring, KVT::WritingContext* context);
// "ExternalRing" (required), then every "InternalRing" in document order; true.
bool readPolygon2d(const KVT::ptree& node, Polygon2d& polygon, KVT::ReadingContext* context);
void writePolygon2d(KVT::ptree& node, const Polygon2d& polygon, KVT::WritingContext* context);
// "Polygon2d" (required), then the optional "ZMin" and "ZMax"; true.
bool readExtrudedPolygon2d(const KVT::ptree& node, ExtrudedPolygon2d& polygon,
                           KVT::ReadingContext* context);
void writeExtrudedPolygon2d(KVT::ptree& node, const ExtrudedPolygon2d& polygon,
                            KVT::WritingContext* context);

// The x and y extent of the ring; an empty ring leaves the four values as they were and gives
// false.
bool ringExtent(const Ring& ring, double& xMin, double& xMax, double& yMin, double& yMax);
// The polygon becomes the rectangle of the box's x and y bounds, corners (XMin, YMin), (XMax,
// YMin), (XMax, YMax), (XMin, YMax), without holes. False, polygon unchanged, unless the four
// bounds are set.
bool setPolygonToBox(Polygon2d& polygon, const OptionalBox& box);

}  // namespace MasterKernel

namespace KVT {

template <>
bool readChild<MasterKernel::Ring>(const ptree& tree, const std::string& key,
                                   MasterKernel::Ring& value, ReadingContext* context);
template <>
bool readChild<MasterKernel::Polygon2d>(const ptree& tree, const std::string& key,
                                        MasterKernel::Polygon2d& value, ReadingContext* context);
template <>
void writeChild<MasterKernel::Ring>(ptree& tree, const std::string& key,
                                    const MasterKernel::Ring& value, WritingContext* context);
template <>
void writeChild<MasterKernel::Polygon2d>(ptree& tree, const std::string& key,
                                         const MasterKernel::Polygon2d& value,
                                         WritingContext* context);

}  // namespace KVT
