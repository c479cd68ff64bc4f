/*
 * Checks the remesher on closed, volumeless and touching solids by comparing counts, exact vertex
 * positions and signed volume before and after. The helpers build a sphere whose vertices carry a
 * recognisable record, and run the remesher through the polyhedron's delegate call.
 */
#include "reconstruction/refine/polyhedron_remesher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/refine/long_edge_subdivision.h"
#include "reconstruction/refine/refine_records.h"
#include "testing/capture.h"

namespace lvx::reconstruction {
namespace {

using RefineMeshAPI::Point;
using RefineMeshAPI::Polyhedron;

// A unit sphere: an octahedron subdivided and pushed onto the sphere.
Polyhedron sphere(bool inward) {
  testing::MeshLists lists;
  lists.points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  lists.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                     {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  // Swapping two corners reverses a facet, so the same sphere bounds its outside.
  if (inward)
    for (auto& t : lists.triangles) std::swap(t[1], t[2]);
  Polyhedron mesh;
  testing::buildMesh(mesh, lists);
  subdivideLongEdges(mesh, {0.4 * 0.4, false});
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    const RefineMeshAPI::Vector p = v->point() - CGAL::ORIGIN;
    v->point() = CGAL::ORIGIN + p / std::sqrt(p.squared_length());
    // Ties the record to the position, so a vertex that lost its record or took another's shows up
    // in the comparison.
    v->accuracy = float(v->point().x());
  }
  return mesh;
}

// A multiset ignores vertex order but counts repeated points; the doubles compare exactly because
// no vertex may move.
std::multiset<std::array<double, 3>> pointsOf(const Polyhedron& mesh) {
  std::multiset<std::array<double, 3>> points;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    points.insert({v->point().x(), v->point().y(), v->point().z()});
  return points;
}

// Sums the signed tetrahedra between the origin and the facets, positive for a closed mesh facing
// outward. Only three corners per facet are read, so it needs triangles. An outward unit
// octahedron gives 8 * 1/6 = 4/3.
double signedVolume(const Polyhedron& mesh) {
  double volume = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    auto h = f->halfedge();
    const auto a = h->vertex()->point() - CGAL::ORIGIN;
    const auto b = h->next()->vertex()->point() - CGAL::ORIGIN;
    const auto c = h->next()->next()->vertex()->point() - CGAL::ORIGIN;
    volume += a * CGAL::cross_product(b, c) / 6;
  }
  return volume;
}

// delegate takes the modifier by reference, hence the named local, and hands it the halfedge
// structure of the same mesh.
void remesh(Polyhedron& mesh) {
  Polyhedron_remesher_3<Polyhedron> remesher(mesh);
  mesh.delegate(remesher);
}

TEST(PolyhedronRemesher, ClosedSphereRebuildsOnTheSameVertices) {
  Polyhedron mesh = sphere(false);
  const auto before = pointsOf(mesh);
  const double volume = signedVolume(mesh);
  // The bare octahedron has 4/3 and the full sphere about 4.19, so this confirms both the
  // subdivision and the outward orientation.
  ASSERT_GT(volume, 3.5);
  remesh(mesh);
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_TRUE(mesh.is_pure_triangle());
  EXPECT_EQ(mesh.size_of_border_edges(), 0u);
  EXPECT_EQ(pointsOf(mesh), before);
  // Euler's formula for one closed surface without handles; two halfedges make an edge. The
  // octahedron gives 6 - 12 + 8 = 2.
  EXPECT_EQ(
      int(mesh.size_of_vertices()) - int(mesh.size_of_halfedges() / 2) + int(mesh.size_of_facets()),
      2);
  EXPECT_NEAR(signedVolume(mesh), volume, 1e-9 * volume);  // the hull of the same points, outward
  // Vertices keep their records.
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    EXPECT_EQ(v->accuracy, float(v->point().x()));
}

// A mesh whose tetrahedra bound no volume keeps its geometry instead of vanishing.
TEST(PolyhedronRemesher, NoVolumeLeavesTheMeshUnchanged) {
  // The grid, the triangle and the empty mesh give a triangulation below dimension 3. The inward
  // sphere does have tetrahedra, but none counts as inside, so it reaches the same early return by
  // the other way.
  struct Case {
    const char* name;
    Polyhedron mesh;
  } cases[] = {
      {"flat grid", {}}, {"one triangle", {}}, {"inward sphere", sphere(true)}, {"empty", {}}};
  testing::buildMesh(cases[0].mesh, testing::gridMesh(
                                        4, [](double, double) { return 0.0; }, 1));
  testing::buildMesh(cases[1].mesh, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}});
  for (Case& c : cases) {
    const size_t vertices = c.mesh.size_of_vertices(), facets = c.mesh.size_of_facets();
    const testing::Printed printed = testing::capture([&] { remesh(c.mesh); });
    EXPECT_EQ(c.mesh.size_of_vertices(), vertices) << c.name;
    EXPECT_EQ(c.mesh.size_of_facets(), facets) << c.name;
    EXPECT_TRUE(c.mesh.is_valid()) << c.name;
    EXPECT_NE(printed.err.find("Warning: "), std::string::npos) << c.name;
  }
}

// Two tetrahedra whose apexes meet at the origin (two vertex objects there): the rebuilt surface
// keeps both solids, and the one vertex of the triangulation there appears once per sheet.
TEST(PolyhedronRemesher, SolidsTouchingAtAVertexGetOneVertexPerSheet) {
  // Each solid has its apex at the origin and its base at height 1.5 or -1.5 with radius 1. Its
  // circumcentre lies on the axis at 3.25 / 3, about 1.083 from the apex, and so inside it.
  testing::MeshLists lists;
  const double c = std::cos(2 * M_PI / 3), s = std::sin(2 * M_PI / 3);
  lists.points = {{0, 0, 0}, {1, 0, 1.5},  {c, s, 1.5},  {c, -s, 1.5},
                  {0, 0, 0}, {1, 0, -1.5}, {c, s, -1.5}, {c, -s, -1.5}};
  // The lower solid is a mirror image, which flips orientation, so its corners are listed in
  // reverse to face outward too.
  lists.triangles = {{1, 2, 3}, {0, 2, 1}, {0, 3, 2}, {0, 1, 3},
                     {5, 7, 6}, {4, 5, 6}, {4, 6, 7}, {4, 7, 5}};
  Polyhedron mesh;
  testing::buildMesh(mesh, lists);
  ASSERT_GT(signedVolume(mesh), 0);
  remesh(mesh);
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_EQ(mesh.size_of_facets(), 8u);
  EXPECT_EQ(mesh.size_of_vertices(), 8u);
  // The triangulation keeps the later of the two origin vertices; one sheet takes it, the other
  // gets a copy, and the earlier one is erased.
  EXPECT_EQ(pointsOf(mesh).count({0, 0, 0}), 2u);
  EXPECT_GT(signedVolume(mesh), 0);
}

}  // namespace
}  // namespace lvx::reconstruction
