/*
 * Turns each polygon into a triangle mesh by way of a scene-graph geometry. Its rings go into one
 * vertex array with a primitive set each, a visitor tessellates them, and the resulting triangles
 * are read back. Vertices are floats relative to an origin on the way in, and the same origin is
 * added again on the way out, so both steps must be given the same value.
 */
#include "viewer/kml_meshes.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>

#include "kernel/production/formats/scene_graph_visitors.h"

namespace lvx::viewer {
namespace {

// addRing is reached only with three or more points, so in practice this picks triangles, quads
// or, from five points on, a polygon.
GLenum modeForCount(std::size_t count) {
  switch (count) {
    case 1:
      return GL_POINTS;
    case 2:
      return GL_LINES;
    case 3:
      return GL_TRIANGLES;
    case 4:
      return GL_QUADS;
    default:
      return GL_POLYGON;
  }
}

// Appends the ring counter-clockwise, as offsets from the origin, and its primitive set.
void addRing(const std::vector<KVT::Vec3>& ring, const KVT::Vec3& origin, osg::Vec3Array& vertices,
             osg::Geometry& geometry) {
  // Remembers where this ring starts, so that the reversal and the primitive set touch only its
  // own points and not those of rings added earlier.
  const std::size_t first = vertices.size();
  for (const KVT::Vec3& p : ring)
    vertices.push_back(
        osg::Vec3(float(p[0] - origin[0]), float(p[1] - origin[1]), float(p[2] - origin[2])));
  if (isRingClockwise(ring)) std::reverse(vertices.begin() + first, vertices.end());
  geometry.addPrimitiveSet(
      new osg::DrawArrays(modeForCount(ring.size()), GLint(first), GLsizei(ring.size())));
}

}  // namespace

// At the vertex with the smallest x, and the smallest y among equals, a simple ring is convex, so
// the turn there gives the direction of the whole ring. For (0,0), (0,1), (1,1), (1,0) that vertex
// is (0,0), and going from (1,0) through it to (0,1) turns right: clockwise.
bool isRingClockwise(const std::vector<KVT::Vec3>& ring) {
  if (ring.size() < 3) return false;
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < ring.size(); ++i)
    if (ring[i][0] < ring[lowest][0] ||
        (ring[i][0] == ring[lowest][0] && ring[i][1] < ring[lowest][1]))
      lowest = i;
  // Adding the size before taking one away keeps the unsigned index from wrapping when the vertex
  // is the first: 0 + 4 - 1 is 3, the last of four.
  const KVT::Vec3& before = ring[(lowest + ring.size() - 1) % ring.size()];
  const KVT::Vec3& at = ring[lowest];
  const KVT::Vec3& after = ring[(lowest + 1) % ring.size()];
  using Point = CGAL::Exact_predicates_inexact_constructions_kernel::Point_2;
  // Only x and y take part. The exact predicate gives the right sign even for nearly collinear
  // points, where rounding could flip a plain cross product.
  return CGAL::orientation(Point(before[0], before[1]), Point(at[0], at[1]),
                           Point(after[0], after[1])) == CGAL::CLOCKWISE;
}

osg::ref_ptr<osg::Geometry> polygonToGeometry(const KmlPolygon& polygon, bool& hasInnerRings,
                                              const KVT::Vec3& origin) {
  // Reset first, so a value left over from an earlier polygon cannot survive.
  hasInnerRings = false;
  osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  geometry->setVertexArray(vertices.get());
  if (polygon.outer.size() >= 3) addRing(polygon.outer, origin, *vertices, *geometry);
  for (const std::vector<KVT::Vec3>& inner : polygon.inners) {
    if (inner.size() < 3) continue;
    hasInnerRings = true;
    addRing(inner, origin, *vertices, *geometry);
  }
  return geometry;
}

std::unique_ptr<KVT::Mesh> geodeToMesh(const osg::Geode& geode, const KVT::Vec3& origin) {
  auto mesh = std::make_unique<KVT::Mesh>();
  for (unsigned d = 0; d < geode.getNumDrawables(); ++d) {
    const osg::Geometry* geometry = geode.getDrawable(d)->asGeometry();
    const auto* vertices =
        geometry ? dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray()) : nullptr;
    if (!vertices) continue;
    // The float offsets are added to the double origin, which brings back the full coordinates.
    for (const osg::Vec3& v : *vertices)
      mesh->positions.push_back({origin[0] + v.x(), origin[1] + v.y(), origin[2] + v.z()});
    for (unsigned p = 0; p < geometry->getNumPrimitiveSets(); ++p) {
      const osg::PrimitiveSet* set = geometry->getPrimitiveSet(p);
      const bool elements = dynamic_cast<const osg::DrawElementsUInt*>(set) != nullptr;
      const bool triangles =
          dynamic_cast<const osg::DrawArrays*>(set) && set->getMode() == GL_TRIANGLES;
      // Sets of quads or polygons drawn from arrays are skipped, so rings have to be tessellated
      // before they come here. Indexed sets are read as triangle lists.
      if (!elements && !triangles) continue;
      // The bound drops an incomplete last triple: seven indices give two triangles.
      for (unsigned i = 0; i + 2 < set->getNumIndices(); i += 3)
        mesh->faces.push_back({set->index(i), set->index(i + 1), set->index(i + 2)});
    }
  }
  return mesh;
}

void polygonsToMeshes(const std::vector<KmlPolygon>& polygons,
                      std::vector<std::unique_ptr<KVT::Mesh>>& meshes) {
  for (const KmlPolygon& polygon : polygons) {
    // Single-precision vertices around the first point: far coordinates keep their digits.
    const KVT::Vec3 origin = polygon.outer.empty() ? KVT::Vec3{0, 0, 0} : polygon.outer.front();
    bool hasInnerRings = false;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(polygonToGeometry(polygon, hasInnerRings, origin).get());
    KVT::TriangleTessellateVisitor tessellate;
    tessellate.tessellateWholeGeometry = hasInnerRings;
    // Has to run before geodeToMesh, which takes no faces from the quad and polygon sets that
    // addRing makes.
    geode->accept(tessellate);
    meshes.push_back(geodeToMesh(*geode, origin));
  }
}

}  // namespace lvx::viewer
