/*
 * Fills a region of interest from a box, a KML file or a property tree, and gives back its
 * bounding box or its tree form. All of these work on the one list of extruded polygons, where an
 * unset z bound means that the polygon is open on that side. Loading from KML reads the rings as
 * text, parses them, and only then takes them into the target SRS, dropping a polygon as a whole
 * if one of its points fails. The tree functions at the end let a region be read and written as a
 * child of another entry.
 */
#include "kernel/reconstruction/roi.h"

#include <iostream>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/reconstruction/kml_coordinates.h"

namespace MasterKernel {

namespace {

// Exact, with NaN never equal (the vector comparison of doubles already behaves so).
bool sameBound(const std::optional<double>& a, const std::optional<double>& b) {
  // The first test makes the dereference of b valid: when a is set, b is set too. Two unset bounds
  // are equal.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool samePolygon(const ExtrudedPolygon2d& a, const ExtrudedPolygon2d& b) {
  // Points are compared in order, so the same rectangle begun at another corner counts as
  // different.
  return a.polygon.outer == b.polygon.outer && a.polygon.inners == b.polygon.inners &&
         sameBound(a.zMin, b.zMin) && sameBound(a.zMax, b.zMax);
}

// Works in place and stops at the first failure, which leaves the ring partly converted; the
// caller must then discard it. Points are taken at height 0 and the resulting height is ignored.
bool transformRing(const KVT::SRSTransformation& transformation, Ring& ring) {
  for (KVT::Vec2& point : ring) {
    const std::optional<KVT::Vec3> p = transformation.transform({point[0], point[1], 0});
    if (!p || !std::isfinite((*p)[0]) || !std::isfinite((*p)[1])) return false;
    point = {(*p)[0], (*p)[1]};
  }
  return true;
}

}  // namespace

bool ROI::setBox(const OptionalBox& box) {
  ExtrudedPolygon2d polygon;
  // Works on a local polygon, so a refused box leaves the region's polygons as they were.
  if (!setPolygonToBox(polygon.polygon, box)) return false;
  polygon.zMin = box.ZMin;
  polygon.zMax = box.ZMax;
  polygons.assign(1, polygon);
  return true;
}

// Overwrites both bounds of each polygon; an unset argument removes that bound. An empty region
// stays empty.
void ROI::setZRange(std::optional<double> zMin, std::optional<double> zMax) {
  for (ExtrudedPolygon2d& polygon : polygons) {
    polygon.zMin = zMin;
    polygon.zMax = zMax;
  }
}

OptionalBox ROI::boundingBox() const {
  OptionalBox box;
  box.defined = !polygons.empty();
  bool first = true;
  bool allZMin = true, allZMax = true;
  for (const ExtrudedPolygon2d& polygon : polygons) {
    // One polygon without a bound leaves the whole region open on that side. With lower bounds of
    // -10 and unset, the loop gathers -10 and the reset after it removes it again.
    allZMin = allZMin && polygon.zMin.has_value();
    allZMax = allZMax && polygon.zMax.has_value();
    if (polygon.zMin) box.ZMin = box.ZMin ? std::min(*box.ZMin, *polygon.zMin) : *polygon.zMin;
    if (polygon.zMax) box.ZMax = box.ZMax ? std::max(*box.ZMax, *polygon.zMax) : *polygon.zMax;
    double xMin, xMax, yMin, yMax;
    if (!ringExtent(polygon.polygon.outer, xMin, xMax, yMin, yMax)) continue;
    // The first ring with an extent sets all four bounds together, which is what allows the other
    // branch to dereference them.
    if (first) {
      box.XMin = xMin;
      box.XMax = xMax;
      box.YMin = yMin;
      box.YMax = yMax;
      first = false;
    } else {
      box.XMin = std::min(*box.XMin, xMin);
      box.XMax = std::max(*box.XMax, xMax);
      box.YMin = std::min(*box.YMin, yMin);
      box.YMax = std::max(*box.YMax, yMax);
    }
  }
  if (!allZMin) box.ZMin.reset();
  if (!allZMax) box.ZMax.reset();
  return box;
}

bool ROI::operator==(const ROI& other) const {
  // Equal sizes are needed before the loop may index both lists.
  if (polygons.size() != other.polygons.size()) return false;
  for (std::size_t i = 0; i < polygons.size(); ++i)
    if (!samePolygon(polygons[i], other.polygons[i])) return false;
  return true;
}

bool ROI::loadFromKml(const std::filesystem::path& path, const std::string& srsDefinition) {
  // Cleared before anything can fail, so an early return leaves an empty region and not the
  // previous one.
  polygons.clear();
  KVT::SRS target;
  if (!target.setDefinition(srsDefinition)) return false;
  KVT::SRSTransformation transformation;
  if (!transformation.set(KVT::wgs84SRS(), target)) return false;
  std::vector<KmlPolygonText> texts;
  if (!readKmlPolygonTexts(path, texts)) return false;
  std::vector<Polygon2d> found;
  for (const KmlPolygonText& text : texts) {
    Polygon2d polygon;
    // An unreadable outer ring drops the polygon, while an unreadable inner ring drops only that
    // hole.
    if (!readKmlRing(text.outer, polygon.outer)) continue;
    for (const std::string& inner : text.inners) {
      Ring ring;
      if (readKmlRing(inner, ring)) polygon.inners.push_back(std::move(ring));
    }
    found.push_back(std::move(polygon));
  }
  for (Polygon2d& polygon : found) {
    bool transformed = transformRing(transformation, polygon.outer);
    // Once a ring has failed, the remaining ones are not transformed, as the polygon is left out
    // anyway.
    for (Ring& ring : polygon.inners)
      transformed = transformed && transformRing(transformation, ring);
    if (!transformed) {
      std::cout << "Warning: a polygon of '" << path.string()
                << "' has a point that cannot be taken to " << srsDefinition
                << "; the polygon is left out." << std::endl;
      continue;
    }
    // Only x and y are taken from the file, so the polygons start without z bounds; setZRange()
    // can add them.
    polygons.push_back({std::move(polygon), std::nullopt, std::nullopt});
  }
  // Also false when polygons were found but each was left out by the transformation.
  return !polygons.empty();
}

void writeROI(KVT::ptree& node, const ROI& roi, KVT::WritingContext* context) {
  KVT::writeChild(node, "Type", std::string("ExtrudedPolygons"), context);
  for (const ExtrudedPolygon2d& polygon : roi.polygons)
    writeExtrudedPolygon2d(node.add_child("ExtrudedPolygon2d", KVT::ptree()), polygon, context);
}

bool readROI(const KVT::ptree& node, ROI& roi, KVT::ReadingContext* context) {
  roi.polygons.clear();
  std::string type;
  // Read only so that a missing tag is noted; the value does not affect which polygons are read.
  KVT::readChild(node, "Type", type, context);
  // Goes through all children because the key repeats, which also keeps the polygons in the order
  // of the entry.
  for (const auto& [key, child] : node) {
    if (key != "ExtrudedPolygon2d") continue;
    roi.polygons.emplace_back();
    readExtrudedPolygon2d(child, roi.polygons.back(), context);
  }
  return true;
}

}  // namespace MasterKernel

namespace KVT {

template <>
bool readChild<MasterKernel::ROI>(const ptree& tree, const std::string& key,
                                  MasterKernel::ROI& value, ReadingContext* context) {
  const ptree* child = firstChild(tree, key);
  // Without the child, the region passed in keeps its polygons; only a child that is present
  // replaces them.
  if (!child) return reportMissing(tree, key, context);
  return MasterKernel::readROI(*child, value, context);
}

template <>
void writeChild<MasterKernel::ROI>(ptree& tree, const std::string& key,
                                   const MasterKernel::ROI& value, WritingContext* context) {
  MasterKernel::writeROI(tree.add_child(key, ptree()), value, context);
}

}  // namespace KVT
