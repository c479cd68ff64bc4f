/*
 * Keeps a spatial extent, tests points and triangles against it, and converts it to and from
 * property trees, box texts and an OBJ mesh. Box bounds stay in the region's own system, so tests
 * carry target coordinates inward first, while the mesh export carries corners outward. Queries go
 * through two raw pointers; the shared handles beside them only keep owned transformations alive,
 * so the methods that set them change pointers and handles together. When a tree is loaded, the
 * transformations come last, after the box numbers have been accepted.
 */
#include "geodesy/region.h"

#include <CGAL/intersections.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

#include "core/container_file.h"
#include "core/file_ops.h"
#include "core/path_utils.h"
#include "core/property_tree_children.h"
#include "geodesy/srs_transformation.h"

namespace KVT {
namespace fs = std::filesystem;

namespace {

Vec3 toVec(const Point3& p) { return {p.x(), p.y(), p.z()}; }
Point3 toPoint(const Vec3& v) { return Point3(v[0], v[1], v[2]); }

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E';
}

// Takes the number at the start of the run and drops the rest: "1.5-2" gives 1.5. An empty run
// fails, which is how readBox refuses a text that begins with a separator.
bool readNumber(const std::string& run, double& value) {
  std::istringstream in(run);
  in.imbue(std::locale::classic());
  return static_cast<bool>(in >> value);
}

// Reads the given children of `box` as doubles, all or nothing.
template <std::size_t N>
bool readValues(const ptree& box, const char* const (&keys)[N], double (&values)[N]) {
  // A failure midway leaves the earlier entries of values overwritten, so callers pass a local
  // array and build the box only on success.
  for (std::size_t i = 0; i < N; ++i)
    if (!readChild<double>(box, keys[i], values[i])) return false;
  return true;
}

// The property tree's own conversion of a double (every digit needed to read it back), in the
// "C" form whatever the user's locale: readers take region numbers in that form only.
// As put would: the first child of that key takes the text, or a new last child is added. The
// box child is looked up once, not through a dotted path for each number.
void putNumber(ptree& node, const char* key, double value) {
  // At 17 significant digits 0.1 becomes 0.10000000000000001 while 1234.5 stays 1234.5. The
  // longest results, such as -1.2345678901234567e-300, take 24 characters, so the buffer cannot
  // run out and the error code needs no test.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  const auto child = node.find(key);
  if (child != node.not_found())
    child->second.data().assign(buffer, result.ptr);
  else
    appendChild(node, key).data().assign(buffer, result.ptr);
}

// Reusing an existing child means a second save into the same node overwrites the box instead of
// adding another one that load would not reach.
ptree& childToPut(ptree& node, const char* key) {
  const auto child = node.find(key);
  if (child != node.not_found()) return child->second;
  return appendChild(node, key);
}

}  // namespace

// Pointers are nulled along with the handles, because one taken from a handle would dangle after
// the last reference goes.
void Region::clear() {
  kind = None;
  toTarget_ = fromTarget_ = nullptr;
  toTargetHandle_.reset();
  fromTargetHandle_.reset();
}

// Releases any pair held before and leaves the handles empty: the caller keeps ownership. One null
// argument drops both, so a test of toTarget_ alone tells whether there is a pair.
void Region::useTransformations(const SRSTransformation* toTarget,
                                const SRSTransformation* fromTarget) {
  toTargetHandle_.reset();
  fromTargetHandle_.reset();
  // Both or neither.
  toTarget_ = toTarget && fromTarget ? toTarget : nullptr;
  fromTarget_ = toTarget && fromTarget ? fromTarget : nullptr;
}

void Region::shareTransformations(std::shared_ptr<const SRSTransformation> toTarget,
                                  std::shared_ptr<const SRSTransformation> fromTarget) {
  if (!toTarget || !fromTarget) toTarget.reset(), fromTarget.reset();
  toTargetHandle_ = std::move(toTarget);
  fromTargetHandle_ = std::move(fromTarget);
  toTarget_ = toTargetHandle_.get();
  fromTarget_ = fromTargetHandle_.get();
}

std::optional<Box3> Region::box3D() const {
  if (kind != Box3D) return std::nullopt;
  return cuboid;
}

std::optional<Box2> Region::box2D() const {
  if (kind != Box2D) return std::nullopt;
  return rectangle;
}

bool Region::hasSameTransformations(const Region& other) const {
  if (toTarget_ == other.toTarget_) return true;
  if (!toTarget_ || !other.toTarget_) return false;
  return toTarget_->sourceDefinition() == other.toTarget_->sourceDefinition() &&
         toTarget_->targetDefinition() == other.toTarget_->targetDefinition();
}

// If the other region borrows its pair, the handles copied here are empty and the lender's objects
// must outlive this region as well.
void Region::shareTransformations(const Region& other) {
  toTarget_ = other.toTarget_;
  fromTarget_ = other.fromTarget_;
  toTargetHandle_ = other.toTargetHandle_;
  fromTargetHandle_ = other.fromTargetHandle_;
}

Point3 Region::transformToTargetSRS(const Point3& p) const {
  if (!toTarget_) return p;
  return toPoint(toTarget_->transformOrKeep(toVec(p)));
}

Point3 Region::toRegionSRS(const Point3& p) const {
  if (!fromTarget_) return p;
  return toPoint(fromTarget_->transformOrKeep(toVec(p)));
}

// None and Full are settled before any transformation is run. The bounds compare inclusively, and
// a box stored with xMin 5 and xMax 3 contains nothing, as no x meets both conditions.
bool Region::contains(const Point3& p) const {
  if (kind == None) return false;
  if (kind == Full) return true;
  const Point3 q = toRegionSRS(p);
  if (kind == Box3D)
    return cuboid.xmin() <= q.x() && q.x() <= cuboid.xmax() && cuboid.ymin() <= q.y() &&
           q.y() <= cuboid.ymax() && cuboid.zmin() <= q.z() && q.z() <= cuboid.zmax();
  // z is not compared here, though it took part in any transformation above: without one, (0.5,
  // 0.5, 100) is inside a rectangle from 0 to 1.
  return rectangle.xmin() <= q.x() && q.x() <= rectangle.xmax() && rectangle.ymin() <= q.y() &&
         q.y() <= rectangle.ymax();
}

bool Region::intersects(const Triangle3& t) const {
  if (kind == None) return false;
  if (kind == Full) return true;
  const Point3 a = toRegionSRS(t.vertex(0));
  const Point3 b = toRegionSRS(t.vertex(1));
  const Point3 c = toRegionSRS(t.vertex(2));
  if (kind == Box3D) return CGAL::do_intersect(Triangle3(a, b, c), cuboid);
  const Point2 a2(a.x(), a.y()), b2(b.x(), b.y()), c2(c.x(), c.y());
  const Triangle2 flat(a2, b2, c2);
  if (!flat.is_degenerate()) return CGAL::do_intersect(flat, rectangle);
  // A triangle seen edge-on from above is a segment (or a point): test its sides.
  using Segment2 = GeoKernel::Segment_2;
  // A triangle (-1, 0.5, 0), (2, 0.5, 0), (0.5, 0.5, 9) flattens onto y = 0.5, and its side from x
  // = -1 to 2 crosses a unit square. Equal corners give no proper segment, so they are tested as a
  // point.
  for (const auto& [p, q] : {std::pair{a2, b2}, std::pair{b2, c2}, std::pair{c2, a2}}) {
    if (p == q ? rectangle.has_on_bounded_side(p) || rectangle.has_on_boundary(p)
               : CGAL::do_intersect(Segment2(p, q), rectangle))
      return true;
  }
  return false;
}

// Box3D wins over Box2D, and Box2D over Full, whatever their order in the tree. Kind and box
// change only once the box numbers have all been read, so bad numbers leave the region as it was;
// a bad SRS definition also returns false, but by then the new box is in place.
bool Region::load(const ptree& node, ReadingContext* context) {
  if (const auto box = node.get_child_optional("Box3D")) {
    static const char* const keys[] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
    double v[6];
    if (!readValues(*box, keys, v)) {
      std::cerr << "Error: Failed to create ROI from property tree" << std::endl;
      return false;
    }
    cuboid = makeBox3(v[0], v[1], v[2], v[3], v[4], v[5]);
    kind = Box3D;
  } else if (const auto box2 = node.get_child_optional("Box2D")) {
    static const char* const keys[] = {"xMin", "yMin", "xMax", "yMax"};
    double v[4];
    if (!readValues(*box2, keys, v)) {
      std::cerr << "Error: Failed to create ROI from property tree" << std::endl;
      return false;
    }
    rectangle = makeBox2(v[0], v[1], v[2], v[3]);
    kind = Box2D;
  } else {
    kind = node.get_child_optional("Full") ? Full : None;
  }

  const auto* regionContext = dynamic_cast<const RegionReadingContext*>(context);
  if (regionContext && !regionContext->withSRS) return true;
  const std::string source = trim(node.get<std::string>("SRS", ""));
  const std::string target = trim(node.get<std::string>("TargetSRS", ""));
  if (source.empty() || target.empty()) return true;

  SRS sourceSRS, targetSRS;
  if (!sourceSRS.setDefinition(source) || !targetSRS.setDefinition(target)) return false;
  // Both directions are built aside and handed over together, so a failure in the second leaves
  // the region's present pair in place.
  auto toTarget = std::make_shared<SRSTransformation>();
  auto fromTarget = std::make_shared<SRSTransformation>();
  if (!toTarget->set(sourceSRS, targetSRS) || !fromTarget->set(targetSRS, sourceSRS)) return false;
  shareTransformations(std::move(toTarget), std::move(fromTarget));
  return true;
}

// Kind None writes no child, which load reads back as None. A tree error is printed but not
// returned to the caller.
void Region::save(ptree& node, WritingContext* context) const {
  try {
    if (kind == Box3D) {
      ptree& box = childToPut(node, "Box3D");
      putNumber(box, "xMin", cuboid.xmin());
      putNumber(box, "yMin", cuboid.ymin());
      putNumber(box, "zMin", cuboid.zmin());
      putNumber(box, "xMax", cuboid.xmax());
      putNumber(box, "yMax", cuboid.ymax());
      putNumber(box, "zMax", cuboid.zmax());
    } else if (kind == Box2D) {
      ptree& box = childToPut(node, "Box2D");
      putNumber(box, "xMin", rectangle.xmin());
      putNumber(box, "yMin", rectangle.ymin());
      putNumber(box, "xMax", rectangle.xmax());
      putNumber(box, "yMax", rectangle.ymax());
    } else if (kind == Full) {
      node.put("Full", "");
    }
    const auto* regionContext = dynamic_cast<const RegionWritingContext*>(context);
    if (!toTarget_ || (regionContext && !regionContext->withSRS)) return;
    node.put("SRS", toTarget_->sourceDefinition());
    node.put("TargetSRS", toTarget_->targetDefinition());
  } catch (const boost::property_tree::ptree_error&) {
    std::cerr << "Error: Failed to create property tree from ROI" << std::endl;
  }
}

bool Region::loadFromTreeFile(const fs::path& path, bool withSRS, bool enciphered) {
  ptree tree;
  const bool read = enciphered ? loadPropertyTree(tree, path, true)
                               : loadPropertyTreeLocked(tree, path, kFileTimeout);
  if (!read) return false;
  // The context ends with this call, and its missing tag message with it, so a tree without
  // "Region" fails silently.
  RegionReadingContext context(withSRS);
  return readChild<Region>(tree, "Region", *this, &context);
}

// Clears first, so a file that cannot be read leaves kind None with no transformations.
bool Region::loadFromFile(const std::filesystem::path& path) {
  clear();
  const std::string extension = lowerCaseExtension(path);
  if (extension == "bin") return loadFromTreeFile(path, true, true);
  if (extension == "xml") return loadFromTreeFile(path, true, false);
  Box3 box;
  if (!readBox(path.string(), box)) return false;
  cuboid = box;
  kind = Box3D;
  return true;
}

// Does not clear: transformations set before stay and apply to the new box, and a failed read
// changes nothing.
bool Region::loadBoxFile(const fs::path& path) {
  Box3 box;
  if (!readBoxCornersFile(path, box)) return false;
  cuboid = box;
  kind = Box3D;
  return true;
}

bool Region::saveBoxAsObj(const fs::path& path) const {
  if (kind != Box3D) return false;
  std::cout << "Saving ROI to \"" << path.u8string() << "\"... " << std::flush;

  fs::path materialPath = path;
  materialPath.replace_extension(".mtl");
  // Each file is written beside its target and moved onto it: a failed save keeps the old one.
  const FileWrite material = writePlainFile(materialPath, [](std::ostream& out) {
    out << "newmtl transparent\nKa 1 1 0\nKd 1 1 0\nd 0.25\nNs 0\n";
    return true;
  });
  if (material != FileWrite::Done) {
    std::cerr << "Failed to save bounding box material to \"" << materialPath.u8string() << "\""
              << std::endl;
    return false;
  }

  const double x = cuboid.xmin(), y = cuboid.ymin(), z = cuboid.zmin();
  const double X = cuboid.xmax(), Y = cuboid.ymax(), Z = cuboid.zmax();
  // Corners 1 to 4 go round the bottom and 5 to 8 round the top, starting above corner 4. The face
  // lines further down count from 1 in this order, so a change here must be made there too.
  const Point3 corners[8] = {{x, y, z}, {X, y, z}, {X, Y, z}, {x, Y, z},
                             {x, Y, Z}, {x, y, Z}, {X, y, Z}, {X, Y, Z}};
  const FileWrite mesh = writePlainFile(path, [&](std::ostream& out) {
    out.precision(15);
    out << "mtllib " << materialPath.filename().u8string() << "\n"
        << "usemtl transparent\n";
    for (const Point3& corner : corners) {
      const Point3 p = transformToTargetSRS(corner);
      out << "v " << p.x() << " " << p.y() << " " << p.z() << "\n";
    }
    // Each face runs counterclockwise seen from outside in the region's system: 4 3 2 1 is the
    // bottom, facing down.
    out << "f 4 3 2 1\nf 2 3 8 7\nf 1 2 7 6\nf 1 6 5 4\nf 3 4 5 8\nf 6 7 8 5\n";
    return true;
  });
  if (mesh != FileWrite::Done) {
    std::cerr << "Failed to save bounding box mesh to \"" << path.u8string() << "\"" << std::endl;
    return false;
  }
  std::cout << "OK" << std::endl;
  return true;
}

bool readBox(const std::string& text, Box3& box) {
  if (lowerCaseExtension(text) == "txt") return readBoxCornersFile(text, box);
  double v[6];
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    std::size_t end = pos;
    // "+" separates numbers, except right after an exponent letter: "1e+05" is one number.
    while (end < text.size() &&
           (isNumberChar(text[end]) ||
            (text[end] == '+' && end > pos && (text[end - 1] == 'e' || text[end - 1] == 'E'))))
      ++end;
    if (!readNumber(text.substr(pos, end - pos), v[i])) return false;
    pos = end;
    while (pos < text.size() && !isNumberChar(text[pos])) ++pos;
    // Running out of text is fine only after the sixth number; whatever follows that one is
    // ignored.
    if (pos >= text.size() && i < 5) return false;
  }
  box = makeBox3(v[0], v[1], v[2], v[3], v[4], v[5]);
  return true;
}

bool readBoxCornersFile(const std::filesystem::path& path, Box3& box) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "Error: failed to open file '" << path.string() << "' for reading" << std::endl;
    return false;
  }
  in.imbue(std::locale::classic());
  double a[3], b[3];
  if (!(in >> a[0] >> a[1] >> a[2] >> b[0] >> b[1] >> b[2])) return false;
  // Corners 3.75 2.5 250.5 and -1.25 8 100.125 give minimums -1.25 2.5 100.125 and maximums 3.75 8
  // 250.5. The box is assigned only after six good numbers.
  box = makeBox3(std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2]),
                 std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2]));
  return true;
}

template <>
bool readChild<Region>(const ptree& tree, const std::string& key, Region& value,
                       ReadingContext* context) {
  const auto child = tree.get_child_optional(key);
  if (!child) {
    if (context) {
      context->message = "Missing tag <" + key + ">";
      context->failingNode = &tree;
    }
    return false;
  }
  return value.load(*child, context);
}

}  // namespace KVT
