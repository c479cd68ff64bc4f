/*
 * Gets polygon rings out of KML in two separate stages. One walks the XML tree and collects, per
 * placemark, the raw coordinate texts of its polygons. The other splits such a text into number
 * pieces, infers from the commas whether tuples hold two or three numbers, and converts them to
 * points. The stages share no state, so a malformed ring goes unnoticed while the file is read and
 * shows up only when its text is converted.
 */
#include "kernel/reconstruction/kml_coordinates.h"

#include <charconv>
#include <fstream>

#include "core/property_tree_xml.h"

namespace MasterKernel {

namespace {

bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

}  // namespace

bool parseKmlCoordinates(const std::string& text, std::vector<std::string>& numbers, int& dimension,
                         std::size_t& pointCount) {
  numbers.clear();
  std::size_t commas = 0;
  std::string piece;
  for (const char c : text) {
    if (c == ',') ++commas;
    if (isNumberCharacter(c)) {
      piece += c;
    } else if (!piece.empty()) {
      numbers.push_back(std::move(piece));
      // A moved-from string holds an unspecified value, so it is emptied before the next piece is
      // collected.
      piece.clear();
    }
  }
  if (!piece.empty()) numbers.push_back(std::move(piece));
  // Four pairs such as "1,2 3,4 5,6 1,2" hold 4 commas and 8 pieces, and 4 == 8 / 2 gives 2. Four
  // triples hold 8 commas and 12 pieces, and 8 != 6 gives 3.
  dimension = commas == numbers.size() / 2 ? 2 : 3;
  pointCount = numbers.size() / static_cast<std::size_t>(dimension);
  // A closed triangle, with its first tuple repeated, is the smallest text accepted.
  return pointCount > 3;
}

// Conversion stops at the first character that does not continue the number, so "12-5" gives 12. A
// value outside the range of a double, such as "1e999", gives 0.
double kmlNumber(const std::string& piece) {
  const char* begin = piece.data();
  const char* end = begin + piece.size();
  // from_chars takes no leading "+"; a second sign after it makes no number.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && (*begin == '+' || *begin == '-')) return 0;
  }
  double value = 0;
  const auto result = std::from_chars(begin, end, value, std::chars_format::general);
  return result.ec == std::errc() ? value : 0;
}

bool readKmlRing3d(const std::string& text, std::vector<KVT::Vec3>& ring) {
  std::vector<std::string> numbers;
  int dimension = 2;
  std::size_t count = 0;
  if (!parseKmlCoordinates(text, numbers, dimension, count)) return false;
  const auto d = static_cast<std::size_t>(dimension);
  std::vector<KVT::Vec3> points;
  points.reserve(count);
  // The count was rounded down, so the numbers of an incomplete last tuple are never indexed.
  for (std::size_t k = 0; k < count; ++k)
    points.push_back({kmlNumber(numbers[k * d]), kmlNumber(numbers[k * d + 1]),
                      d == 3 ? kmlNumber(numbers[k * d + 2]) : 0.0});
  // A closed ring repeats its first point at the end: keep it once.
  if (points.front() == points.back()) points.erase(points.begin());
  ring = std::move(points);
  return true;
}

bool readKmlRing(const std::string& text, Ring& ring) {
  std::vector<KVT::Vec3> points;
  if (!readKmlRing3d(text, points)) return false;
  Ring flat;
  flat.reserve(points.size());
  for (const KVT::Vec3& p : points) flat.push_back({p[0], p[1]});
  ring = std::move(flat);
  return true;
}

bool isKmlElement(const std::string& key, const std::string& name) {
  if (key == name) return true;
  const std::size_t colon = key.rfind(':');
  // The whole rest after the last colon must match, so a longer name that merely ends in `name`
  // does not.
  return colon != std::string::npos && key.compare(colon + 1, std::string::npos, name) == 0;
}

const KVT::ptree* kmlChild(const KVT::ptree& node, const std::string& name) {
  for (const auto& [key, child] : node)
    if (isKmlElement(key, name)) return &child;
  return nullptr;
}

namespace {

void readPolygonText(const KVT::ptree& node, std::vector<KmlPolygonText>& polygons) {
  const KVT::ptree* outer = kmlChild(node, "outerBoundaryIs");
  const KVT::ptree* ring = outer ? kmlChild(*outer, "LinearRing") : nullptr;
  const KVT::ptree* coordinates = ring ? kmlChild(*ring, "coordinates") : nullptr;
  // Without an outer ring nothing is added, and the holes go with it.
  if (!coordinates) return;
  KmlPolygonText polygon;
  polygon.outer = coordinates->data();
  // Holes may come in one "innerBoundaryIs" or in one each.
  for (const auto& [boundary, inner] : node) {
    if (!isKmlElement(boundary, "innerBoundaryIs")) continue;
    for (const auto& [key, child] : inner)
      if (isKmlElement(key, "LinearRing"))
        if (const KVT::ptree* text = kmlChild(child, "coordinates"))
          polygon.inners.push_back(text->data());
  }
  polygons.push_back(std::move(polygon));
}

}  // namespace

bool readKmlPolygonTexts(const std::filesystem::path& path, std::vector<KmlPolygonText>& polygons) {
  polygons.clear();
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  KVT::ptree tree;
  try {
    KVT::readPropertyTreeXml(stream, tree);
  } catch (const std::exception&) {
    return false;
  }
  // Placemarks in document order at any depth; a placemark is not searched further. The walk
  // keeps its own stack.
  using Iterator = KVT::ptree::const_iterator;
  std::vector<std::pair<Iterator, Iterator>> stack{{tree.begin(), tree.end()}};
  while (!stack.empty()) {
    // References into the top of the stack: they must not be used after the emplace_back below,
    // which may reallocate. The iterator is therefore advanced first, while `key` and `child`
    // refer to the tree and stay valid.
    auto& [it, end] = stack.back();
    if (it == end) {
      stack.pop_back();
      continue;
    }
    const auto& [key, child] = *it++;
    if (!isKmlElement(key, "Placemark")) {
      if (!child.empty()) stack.emplace_back(child.begin(), child.end());
      continue;
    }
    // Marks where this placemark's polygons begin, so that its name goes to those alone.
    const std::size_t first = polygons.size();
    if (const KVT::ptree* polygon = kmlChild(child, "Polygon")) {
      readPolygonText(*polygon, polygons);
    } else if (const KVT::ptree* multi = kmlChild(child, "MultiGeometry")) {
      for (const auto& [name, part] : *multi)
        if (isKmlElement(name, "Polygon")) readPolygonText(part, polygons);
    }
    const KVT::ptree* name = kmlChild(child, "name");
    for (std::size_t i = first; i < polygons.size(); ++i)
      polygons[i].placemark = name ? KVT::trim(name->data()) : std::string();
  }
  return true;
}

}  // namespace MasterKernel
