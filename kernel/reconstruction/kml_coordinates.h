#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "core/property_tree.h"

#include "kernel/reconstruction/polygon.h"

namespace MasterKernel {

// Splits the text of a KML "coordinates" element into number texts: every character other than a
// digit, ".", "+", "-", "e" or "E" ends a piece and empty pieces are dropped. The dimension is 2
// when the text holds half as many commas as pieces, else 3; the point count is the number of
// pieces divided by the dimension. True when there are more than 3 points (a closed ring).
bool parseKmlCoordinates(const std::string& text, std::vector<std::string>& numbers, int& dimension,
                         std::size_t& pointCount);

// The longest leading decimal number of a piece, read in the "C" locale; 0 when the piece does not
// begin with one.
double kmlNumber(const std::string& piece);

// The ring of a "coordinates" text: x and y of each tuple (a third number is ignored). A closed
// ring (last tuple equal to the first) loses its first point, so that the ring is open; an open
// one keeps every point. False, ring untouched, when the text has 3 tuples or fewer.
bool readKmlRing(const std::string& text, Ring& ring);

// The same with every point in 3D: the third number of the tuples, 0 when they have two.
bool readKmlRing3d(const std::string& text, std::vector<KVT::Vec3>& ring);

// Whether a KML element name is `name`, with or without a namespace prefix ("kml:coordinates"
// matches "coordinates").
bool isKmlElement(const std::string& key, const std::string& name);
// The first child whose element name is `name` in that sense; null when none.
const KVT::ptree* kmlChild(const KVT::ptree& node, const std::string& name);

// The "coordinates" texts of the polygons of a KML file: the first "Polygon" of each
// "Placemark", else the polygons of its first "MultiGeometry"; placemarks at any depth, in
// document order. Polygons without an outer boundary are left out. False when the file cannot be
// read as XML.
struct KmlPolygonText {
  std::string placemark;  // the text of the placemark's "name", empty when it has none
  std::string outer;
  std::vector<std::string> inners;
};
bool readKmlPolygonTexts(const std::filesystem::path& path, std::vector<KmlPolygonText>& polygons);

}  // namespace MasterKernel
