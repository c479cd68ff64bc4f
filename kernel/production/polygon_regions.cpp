/*
 * Reads, writes and measures lists of polygons, and imports them from KML into a target reference
 * system. The import parses each ring into longitude and latitude, checks the polygon's box
 * against the target's area of use, and only then transforms the points in place. A polygon that
 * fails a check is left out as a whole while the others go on. Rings are built without repeating
 * the first point at the end.
 */
#include "kernel/production/polygon_regions.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>

#include <ogr_spatialref.h>

#include "geodesy/srs.h"
#include "geodesy/srs_transformation.h"
#include "kernel/reconstruction/kml_coordinates.h"

namespace MasterKernel {

namespace {

// The bounds start inside out, so the first point replaces all four of them.
struct LonLatBox {
  double west = INFINITY, south = INFINITY, east = -INFINITY, north = -INFINITY;
};

// The box of the polygon's points when each is a finite longitude and a latitude within ±90.
std::optional<LonLatBox> geographicBox(const Polygon2d& polygon) {
  LonLatBox box;
  auto add = [&](const Ring& ring) {
    for (const KVT::Vec2& p : ring) {
      // This also catches the infinities that coordinate() returns for oversized numbers. The
      // longitude has no range limit, and a latitude of exactly 90 passes.
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || std::fabs(p[1]) > 90.0) return false;
      box.west = std::min(box.west, p[0]), box.east = std::max(box.east, p[0]);
      box.south = std::min(box.south, p[1]), box.north = std::max(box.north, p[1]);
    }
    return true;
  };
  if (!add(polygon.outer)) return std::nullopt;
  for (const Ring& ring : polygon.inners) {
    if (!add(ring)) return std::nullopt;
  }
  return box;
}

// Whether the box lies wholly outside the system's area of use (never when it has none).
bool outsideAreaOfUse(const KVT::SRS& srs, const LonLatBox& box) {
  // With no system or no known area there is nothing to compare with, so the polygon is kept.
  if (!srs.spatialReference) return false;
  double west = 0, south = 0, east = 0, north = 0;
  const char* name = nullptr;
  if (!srs.spatialReference->GetAreaOfUse(&west, &south, &east, &north, &name)) return false;
  // Touching or overlapping counts as inside. For an area from 6 to 12 degrees east, a box from 13
  // to 14 is outside and one from 11 to 13 is not. For an area from 170 to -170, a box from 0 to
  // 10 lies in the gap and is outside, while one from 175 to 179 is not.
  if (box.north < south || box.south > north) return true;
  // An area crossing the antimeridian has its west bound east of its east bound.
  return west <= east ? box.east < west || box.west > east : box.west > east && box.east < west;
}

// A coordinate number; one too large for a double is infinite (and its polygon refused later),
// not 0 as the shared reader gives.
double coordinate(const std::string& piece) {
  const char* begin = piece.data();
  const char* end = begin + piece.size();
  // from_chars does not accept a leading plus sign.
  if (begin != end && *begin == '+') ++begin;
  double value = 0;
  const auto result = std::from_chars(begin, end, value, std::chars_format::general);
  if (result.ec != std::errc::result_out_of_range) return kmlNumber(piece);
  // from_chars reports overflow and underflow with the same code and leaves the value untouched,
  // so the sign of the exponent tells them apart: "1e-999" gives 0, "-1e999" gives minus infinity.
  const bool tiny = piece.find("e-") != std::string::npos || piece.find("E-") != std::string::npos;
  if (tiny) return 0.0;
  return piece.front() == '-' ? -INFINITY : INFINITY;
}

// The points of a "coordinates" text: x and y of every tuple but the last, which closes a KML
// ring by repeating its first point. False for three tuples or fewer.
bool readRing(const std::string& text, Ring& ring) {
  std::vector<std::string> numbers;
  int dimension = 2;
  std::size_t count = 0;
  if (!parseKmlCoordinates(text, numbers, dimension, count)) return false;
  const auto d = static_cast<std::size_t>(dimension);
  ring.clear();
  // The numbers lie flat, d to a tuple. With d = 3 and 5 tuples, k runs from 0 to 3 and reads the
  // pairs at 0, 3, 6 and 9, passing over the altitudes. Writing k + 1 < count avoids the unsigned
  // wrap of count - 1 at zero.
  for (std::size_t k = 0; k + 1 < count; ++k)
    ring.push_back({coordinate(numbers[k * d]), coordinate(numbers[k * d + 1])});
  return true;
}

// Converts the points in place, so after a false the ring mixes both systems and must be
// discarded.
bool transformRing(const KVT::SRSTransformation& transformation, Ring& ring) {
  for (KVT::Vec2& p : ring) {
    const std::optional<KVT::Vec3> q = transformation.transform({p[0], p[1], 0.0});
    if (!q || !std::isfinite((*q)[0]) || !std::isfinite((*q)[1])) return false;
    p = {(*q)[0], (*q)[1]};
  }
  return true;
}

}  // namespace

bool readPolygon2dList(const KVT::ptree& node, std::vector<Polygon2d>& polygons,
                       KVT::ReadingContext* context) {
  polygons.clear();
  for (const auto& [key, child] : node) {
    if (key != "Polygon2d") continue;
    polygons.emplace_back();
    readPolygon2d(child, polygons.back(), context);
  }
  return true;
}

// Adds one child per polygon under the same key, which is the key readPolygon2dList collects.
void writePolygon2dList(KVT::ptree& node, const std::vector<Polygon2d>& polygons) {
  for (const Polygon2d& polygon : polygons) {
    writePolygon2d(node.add_child("Polygon2d", KVT::ptree()), polygon, nullptr);
  }
}

Extent2d polygonsBoundingBox(const std::vector<Polygon2d>& polygons) {
  Extent2d extent;
  for (const Polygon2d& polygon : polygons) {
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    // Inner rings are not measured. The bounds stay unset, rather than 0, when no outer ring has
    // an extent.
    if (!ringExtent(polygon.outer, xMin, xMax, yMin, yMax)) continue;
    extent.xMin = extent.xMin ? std::min(*extent.xMin, xMin) : xMin;
    extent.xMax = extent.xMax ? std::max(*extent.xMax, xMax) : xMax;
    extent.yMin = extent.yMin ? std::min(*extent.yMin, yMin) : yMin;
    extent.yMax = extent.yMax ? std::max(*extent.yMax, yMax) : yMax;
  }
  return extent;
}

bool setPolygonsFromExtent(std::vector<Polygon2d>& polygons, const Extent2d& extent) {
  // A rectangle needs all four bounds; if one is missing, the caller's polygons stay as they were.
  if (!extent.xMin || !extent.xMax || !extent.yMin || !extent.yMax) return false;
  Polygon2d rectangle;
  rectangle.outer = {{*extent.xMin, *extent.yMin},
                     {*extent.xMax, *extent.yMin},
                     {*extent.xMax, *extent.yMax},
                     {*extent.xMin, *extent.yMax}};
  polygons.assign(1, rectangle);
  return true;
}

bool importPolygonsFromKml(std::vector<Polygon2d>& polygons, const std::filesystem::path& path,
                           const std::string& targetSrs) {
  // Clearing first means that each failure below leaves an empty list, not the previous polygons.
  polygons.clear();
  KVT::SRS target;
  if (!target.setDefinition(targetSrs)) return false;
  KVT::SRSTransformation transformation;
  if (!transformation.set(KVT::wgs84SRS(), target)) return false;
  std::vector<KmlPolygonText> texts;
  if (!readKmlPolygonTexts(path, texts)) return false;
  for (const KmlPolygonText& text : texts) {
    Polygon2d polygon;
    // An unusable outer ring drops the polygon without a message, whereas an unusable inner ring
    // costs just that hole.
    if (!readRing(text.outer, polygon.outer)) continue;
    for (const std::string& inner : text.inners) {
      Ring ring;
      if (readRing(inner, ring)) polygon.inners.push_back(std::move(ring));
    }
    const std::string placemark =
        "the polygon of placemark \"" + text.placemark + "\" in " + path.string();
    // The box is taken before the transformation because the area of use is given in degrees too.
    const std::optional<LonLatBox> box = geographicBox(polygon);
    if (!box) {
      std::cout << "Warning: " << placemark
                << " has a point that is not a longitude and a latitude; it is left out"
                << std::endl;
      continue;
    }
    if (outsideAreaOfUse(target, *box)) {
      std::cout << "Warning: " << placemark << " lies outside the area of use of " << targetSrs
                << "; it is left out" << std::endl;
      continue;
    }
    // The first failure stops further conversion, and the half-converted polygon is then dropped.
    bool transformed = transformRing(transformation, polygon.outer);
    for (Ring& ring : polygon.inners)
      transformed = transformed && transformRing(transformation, ring);
    if (!transformed) {
      std::cout << "Warning: " << placemark << " has a point that cannot be taken to " << targetSrs
                << "; it is left out" << std::endl;
      continue;
    }
    polygons.push_back(std::move(polygon));
  }
  // Leaving out some polygons is not a failure, but a file from which none remains is.
  return !polygons.empty();
}

}  // namespace MasterKernel
