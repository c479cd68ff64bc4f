/*
 * Converts points, rings and polygons to and from property trees, and derives extents and
 * rectangles from them. The larger shapes are built from the smaller: an extruded polygon goes
 * through the polygon functions, these through the ring functions, and these through the points.
 * The keyed templates link the levels by finding or adding the named child and passing it on.
 * Readers and writers must agree on the key names and on the order of repeated children.
 */
#include "kernel/reconstruction/polygon.h"

namespace KVT {

// The results of the child reads are not looked at, so a missing coordinate keeps whatever the
// caller put into the point beforehand.
bool readPoint2(const ptree& node, Vec2& point, ReadingContext* context) {
  readChild(node, "X", point[0], context);
  readChild(node, "Y", point[1], context);
  return true;
}

void writePoint2(ptree& node, const Vec2& point, WritingContext* context) {
  writeChild(node, "X", point[0], context);
  writeChild(node, "Y", point[1], context);
}

bool readPoint3(const ptree& node, Vec3& point, ReadingContext* context) {
  readChild(node, "X", point[0], context);
  readChild(node, "Y", point[1], context);
  readChild(node, "Z", point[2], context);
  return true;
}

void writePoint3(ptree& node, const Vec3& point, WritingContext* context) {
  writeChild(node, "X", point[0], context);
  writeChild(node, "Y", point[1], context);
  writeChild(node, "Z", point[2], context);
}

// Lets a ring be read by key like a plain value; a missing child is reported and the ring stays
// untouched.
template <>
bool readChild<MasterKernel::Ring>(const ptree& tree, const std::string& key,
                                   MasterKernel::Ring& value, ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  return MasterKernel::readRing(*child, value, context);
}

template <>
bool readChild<MasterKernel::Polygon2d>(const ptree& tree, const std::string& key,
                                        MasterKernel::Polygon2d& value, ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) return reportMissing(tree, key, context);
  return MasterKernel::readPolygon2d(*child, value, context);
}

// The child is added empty and then filled through the returned reference. Adding instead of
// replacing lets several children share one key, as the inner rings do.
template <>
void writeChild<MasterKernel::Ring>(ptree& tree, const std::string& key,
                                    const MasterKernel::Ring& value, WritingContext* context) {
  MasterKernel::writeRing(tree.add_child(key, ptree()), value, context);
}

template <>
void writeChild<MasterKernel::Polygon2d>(ptree& tree, const std::string& key,
                                         const MasterKernel::Polygon2d& value,
                                         WritingContext* context) {
  MasterKernel::writePolygon2d(tree.add_child(key, ptree()), value, context);
}

}  // namespace KVT

namespace MasterKernel {

bool readRing(const KVT::ptree& node, Ring& ring, KVT::ReadingContext* context) {
  for (const auto& [key, child] : node) {
    if (key != "Point") continue;
    // The point is appended before it is read: a "Point" with only X = 5 becomes (5, 0), and the
    // number of points matches the number of children.
    ring.push_back({0, 0});
    KVT::readPoint2(child, ring.back(), context);
  }
  return true;
}

void writeRing(KVT::ptree& node, const Ring& ring, KVT::WritingContext* context) {
  for (const KVT::Vec2& point : ring)
    KVT::writePoint2(node.add_child("Point", KVT::ptree()), point, context);
}

// Outer points and holes are added to what the polygon already holds, so pass an empty one to get
// just the node's content.
bool readPolygon2d(const KVT::ptree& node, Polygon2d& polygon, KVT::ReadingContext* context) {
  KVT::readChild(node, "ExternalRing", polygon.outer, context);
  for (const auto& [key, child] : node) {
    if (key != "InternalRing") continue;
    // The loop reads each child directly, because a lookup by key would not reach the repeated
    // "InternalRing" siblings.
    polygon.inners.emplace_back();
    readRing(child, polygon.inners.back(), context);
  }
  return true;
}

void writePolygon2d(KVT::ptree& node, const Polygon2d& polygon, KVT::WritingContext* context) {
  // Written even when the ring is empty, so the required child is there on reading.
  KVT::writeChild(node, "ExternalRing", polygon.outer, context);
  for (const Ring& ring : polygon.inners) KVT::writeChild(node, "InternalRing", ring, context);
}

bool readExtrudedPolygon2d(const KVT::ptree& node, ExtrudedPolygon2d& polygon,
                           KVT::ReadingContext* context) {
  KVT::readChild(node, "Polygon2d", polygon.polygon, context);
  KVT::readChild(node, "ZMin", polygon.zMin, context);
  KVT::readChild(node, "ZMax", polygon.zMax, context);
  return true;
}

void writeExtrudedPolygon2d(KVT::ptree& node, const ExtrudedPolygon2d& polygon,
                            KVT::WritingContext* context) {
  KVT::writeChild(node, "Polygon2d", polygon.polygon, context);
  // The test asks whether a bound is set, not whether it is nonzero: a height of 0 is written, an
  // unset one leaves no child.
  if (polygon.zMin) KVT::writeChild(node, "ZMin", *polygon.zMin, context);
  if (polygon.zMax) KVT::writeChild(node, "ZMax", *polygon.zMax, context);
}

bool ringExtent(const Ring& ring, double& xMin, double& xMax, double& yMin, double& yMax) {
  if (ring.empty()) return false;
  // Starting from the first point, not from zero, keeps the origin out of the extent: (5, 2) and
  // (8, 3) give x 5 to 8 and y 2 to 3.
  xMin = xMax = ring.front()[0];
  yMin = yMax = ring.front()[1];
  for (const KVT::Vec2& p : ring) {
    xMin = std::min(xMin, p[0]);
    xMax = std::max(xMax, p[0]);
    yMin = std::min(yMin, p[1]);
    yMax = std::max(yMax, p[1]);
  }
  return true;
}

bool setPolygonToBox(Polygon2d& polygon, const OptionalBox& box) {
  // Checked before anything is changed; the z bounds play no part.
  if (!box.XMin || !box.XMax || !box.YMin || !box.YMax) return false;
  polygon.inners.clear();
  // For x 0 to 10 and y 0 to 5 the corners are (0, 0), (10, 0), (10, 5), (0, 5): counterclockwise,
  // with the ring left open.
  polygon.outer = {{*box.XMin, *box.YMin},
                   {*box.XMax, *box.YMin},
                   {*box.XMax, *box.YMax},
                   {*box.XMin, *box.YMax}};
  return true;
}

}  // namespace MasterKernel
