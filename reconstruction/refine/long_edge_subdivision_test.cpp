/*
 * Checks the long-edge criterion, the split of a single edge and the full subdivision on small
 * meshes whose results can be worked out by hand, then on a grid. The meshes start with one pixel
 * factor on every vertex, so a pixel length is the world length times that factor. Subdivision
 * changes the mesh in place, so whatever is compared with the start is measured before the call.
 */
#include "reconstruction/refine/long_edge_subdivision.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/refine/refine_records.h"

namespace lvx::reconstruction {
namespace {

using RefineMeshAPI::Polyhedron;

Polyhedron meshOf(const testing::MeshLists& lists, float pixelFactor) {
  Polyhedron mesh;
  testing::buildMesh(mesh, lists);
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->pixelFactor = pixelFactor;
  return mesh;
}

// Visits one halfedge per edge, as both directions have the same length; a mesh without edges
// gives 0.
double longestEdge(const Polyhedron& mesh) {
  double longest = 0;
  for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e)
    longest = std::max(longest, std::sqrt(CGAL::squared_distance(
                                    e->vertex()->point(), e->opposite()->vertex()->point())));
  return longest;
}

// Reads three corners per facet, so the sum is the surface area only while the facets are
// triangles.
double area(const Polyhedron& mesh) {
  double sum = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    auto h = f->halfedge();
    sum += std::sqrt(CGAL::squared_area(h->vertex()->point(), h->next()->vertex()->point(),
                                        h->next()->next()->vertex()->point()));
  }
  return sum;
}

TEST(LongEdgeSubdivision, CriterionInPixelsAndWorldUnits) {
  Polyhedron mesh = meshOf({{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, {}, {{0, 1, 2}}}, 0);
  auto v = mesh.vertices_begin();
  auto edge03 = v->halfedge();  // some edge at the first vertex
  // Turns around the first vertex through its incoming halfedges until one comes from (3, 0, 0);
  // the loop ends only because the two points share an edge.
  while (edge03->opposite()->vertex()->point() != RefineMeshAPI::Point(3, 0, 0))
    edge03 = edge03->next_on_vertex();
  struct Case {
    double threshold;
    bool inPixels;
    float factorA, factorB;
    bool isLong;
  } cases[] = {
      {3, false, 0, 0, false},    // exactly at the threshold
      {2.9, false, 0, 0, true},   // world units
      {1e-6, true, 0, 0, false},  // no pixel factor: never long in pixels
      {5, true, 1, 2, true},      // 3 units at 2 pixels per unit
      {6, true, 2, 1, false},     // the larger factor counts, in both orders
      {5.9, true, 2, 1, true},
  };
  for (const Case& c : cases) {
    // Both factors are rewritten for each case, so one mesh serves them all.
    edge03->vertex()->pixelFactor = c.factorA;
    edge03->opposite()->vertex()->pixelFactor = c.factorB;
    // The criterion compares squares: 3 units at factor 2 give 9 * 4 = 36, which is above 5.9 *
    // 5.9 = 34.81 but not above 6 * 6 = 36.
    const LongEdgeCriterion criterion{c.threshold * c.threshold, c.inPixels};
    EXPECT_EQ(criterion(edge03), c.isLong) << c.threshold;
    EXPECT_EQ(criterion(edge03->opposite()), c.isLong) << c.threshold;
  }
}

TEST(LongEdgeSubdivision, MidpointTakesTheMeanRecordAndTypeZero) {
  Polyhedron mesh = meshOf({{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {}, {{0, 1, 2}}}, 0);
  auto h = mesh.halfedges_begin();
  // The direction matters: the new vertex copies its record from the source of the halfedge, here
  // (0, 0, 0).
  while (!(h->vertex()->point() == RefineMeshAPI::Point(2, 0, 0) &&
           h->opposite()->vertex()->point() == RefineMeshAPI::Point(0, 0, 0)))
    ++h;
  const auto a = h->opposite()->vertex();
  const auto b = h->vertex();
  a->pixelFactor = 2, a->accuracy = 0.5f, a->type = 1, a->index = 7;
  b->pixelFactor = 4, b->accuracy = 0.25f, b->type = 2;
  // Only the edge is split here, so the facet is left with four sides; `h` stays valid and now
  // starts at the midpoint.
  const auto u = splitEdgeAtMidpoint(mesh, h);
  const auto n = u->vertex();
  EXPECT_EQ(n->point(), RefineMeshAPI::Point(1, 0, 0));
  EXPECT_EQ(n->pixelFactor, 3.0f);
  EXPECT_EQ(n->accuracy, 0.375f);
  EXPECT_EQ(n->type, 0);
  EXPECT_EQ(n->index, 7);  // the rest of the record is the first end's
  EXPECT_EQ(u->opposite()->vertex(), a);
  EXPECT_EQ(u->next(), h);
  EXPECT_EQ(h->vertex(), b);
}

// One triangle with three long edges ends as the regular split through the three midpoints, in
// any processing order; a border edge keeps its border.
TEST(LongEdgeSubdivision, AllLongTriangleBecomesFourTriangles) {
  Polyhedron mesh = meshOf({{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {}, {{0, 1, 2}}}, 1);
  // The sides of 4, 4 and about 5.66 are all long. Their halves and the inner edges measure at
  // most about 2.83, so one pass is enough.
  subdivideLongEdges(mesh, {3.5 * 3.5, true});
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_TRUE(mesh.is_pure_triangle());
  // Each border split adds one facet, 1 + 3 = 4, and a flip leaves the count alone, so this number
  // does not prove the regular pattern.
  EXPECT_EQ(mesh.size_of_facets(), 4u);
  EXPECT_EQ(mesh.size_of_vertices(), 6u);
  // This count relies on the border being normalized, which subdivision does after each pass.
  EXPECT_EQ(mesh.size_of_border_edges(), 6u);
  // The middle triangle joins the three midpoints.
  bool middle = false;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    auto h = f->halfedge();
    int midpoints = 0;
    for (int c = 0; c < 3; ++c, h = h->next()) {
      const auto& p = h->vertex()->point();
      midpoints += (p == RefineMeshAPI::Point(2, 0, 0)) + (p == RefineMeshAPI::Point(0, 2, 0)) +
                   (p == RefineMeshAPI::Point(2, 2, 0));
    }
    middle = middle || midpoints == 3;
  }
  EXPECT_TRUE(middle);
  EXPECT_DOUBLE_EQ(area(mesh), 8.0);
}

TEST(LongEdgeSubdivision, OneLongEdgeBisectsBothTriangles) {
  // A flat rhombus whose diagonal (0,0)-(2,2) is the only edge longer than 2.5.
  Polyhedron mesh =
      meshOf({{{0, 0, 0}, {2, 0.5, 0}, {2, 2, 0}, {0.5, 2, 0}}, {}, {{0, 1, 2}, {0, 2, 3}}}, 1);
  // The diagonal measures about 2.83 and is split once at (1, 1), adding one vertex and one facet
  // on either side; no resulting edge exceeds 2.5.
  subdivideLongEdges(mesh, {2.5 * 2.5, true});
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_EQ(mesh.size_of_facets(), 4u);
  EXPECT_EQ(mesh.size_of_vertices(), 5u);
}

TEST(LongEdgeSubdivision, NoTouchedEdgeStaysLongAndTheSurfaceKeepsItsShape) {
  struct Case {
    float pixelFactor;
    double threshold;
  } cases[] = {{10, 4}, {3, 1}, {0, 1}};
  for (const Case& c : cases) {
    Polyhedron mesh = meshOf(testing::gridMesh(
                                 6, [](double x, double y) { return 0.3 * x * y; }, 0.01f),
                             c.pixelFactor);
    const size_t facets = mesh.size_of_facets();
    const double before = area(mesh);
    subdivideLongEdges(mesh, {c.threshold * c.threshold, true});
    EXPECT_TRUE(mesh.is_valid());
    EXPECT_TRUE(mesh.is_pure_triangle());
    // With factor 0 every pixel length is 0, so no edge is split and the growth check below would
    // fail.
    if (c.pixelFactor == 0) {
      EXPECT_EQ(mesh.size_of_facets(), facets);
      continue;
    }
    // The mean of equal factors is that same factor, so one multiplication converts every edge,
    // including those at new vertices. An edge exactly at the threshold is allowed, since the
    // criterion is strict.
    EXPECT_LE(longestEdge(mesh) * c.pixelFactor, c.threshold);
    EXPECT_GT(mesh.size_of_facets(), facets);
    // Every new vertex lies on an old edge: the flat cells keep their area.
    EXPECT_NEAR(area(mesh), before, 0.05 * before);
  }
}

}  // namespace
}  // namespace lvx::reconstruction
