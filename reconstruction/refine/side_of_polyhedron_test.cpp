#include "reconstruction/refine/side_of_polyhedron.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/refine/refine_records.h"

namespace lvx::reconstruction {
namespace {

using RefineMeshAPI::Point;
using RefineMeshAPI::Polyhedron;
using Side = Side_of_polyhedron_3<Polyhedron>;

// The unit cube, facets outward; top and bottom are fans around their centres (vertices 8, 9), so
// that a vertical ray can pass through a vertex inside a face.
testing::MeshLists cube(bool inward) {
  testing::MeshLists lists;
  lists.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},     {0, 0, 1},
                  {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0.5, 1}, {0.5, 0.5, 0}};
  lists.triangles = {{4, 5, 8}, {5, 6, 8}, {6, 7, 8}, {7, 4, 8},  // top
                     {1, 0, 9}, {2, 1, 9}, {3, 2, 9}, {0, 3, 9},  // bottom
                     {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},  // sides
                     {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  if (inward)
    for (auto& t : lists.triangles) std::swap(t[1], t[2]);
  return lists;
}

TEST(SideOfPolyhedron, ClosedCubeAnswersForGridEdgeAndVertexRays) {
  Polyhedron mesh;
  testing::buildMesh(mesh, cube(false));
  ASSERT_TRUE(mesh.is_closed());
  const Side side(mesh);
  struct Case {
    Point q;
    CGAL::Bounded_side expected;
  } cases[] = {
      {{0.3, 0.6, 0.4}, CGAL::ON_BOUNDED_SIDE},    // through a top facet's interior
      {{0.5, 0.5, 0.5}, CGAL::ON_BOUNDED_SIDE},    // through the top centre vertex
      {{0.25, 0.25, 0.9}, CGAL::ON_BOUNDED_SIDE},  // through the edge from a corner to the centre
      {{1.0, 0.5, 0.5}, CGAL::ON_BOUNDARY},        // on a vertical facet
      {{0.3, 0.6, 1.0}, CGAL::ON_BOUNDARY},        // on the top
      {{0.3, 0.6, 0.0}, CGAL::ON_BOUNDARY},        // on the bottom
      {{0.3, 0.6, 1.5}, CGAL::ON_UNBOUNDED_SIDE},  // above
      {{1.5, 0.5, 0.5}, CGAL::ON_UNBOUNDED_SIDE},  // beside
      {{1.0, 1.0, 0.5}, CGAL::ON_BOUNDARY},        // on the bounding box's maximum corner edge
      {{std::numeric_limits<double>::quiet_NaN(), 0.5, 0.5}, CGAL::ON_UNBOUNDED_SIDE},
  };
  for (const Case& c : cases) EXPECT_EQ(side(c.q), c.expected) << c.q;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> inside(0.01, 0.99);
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(side(Point(inside(random), inside(random), inside(random))), CGAL::ON_BOUNDED_SIDE);
}

TEST(SideOfPolyhedron, SignedCrossingsOfOpenAndInwardSurfaces) {
  {
    // Facets facing inward sum to -1 at inside points: outside.
    Polyhedron mesh;
    testing::buildMesh(mesh, cube(true));
    EXPECT_EQ(Side(mesh)(Point(0.3, 0.6, 0.4)), CGAL::ON_UNBOUNDED_SIDE);
  }
  {
    // An open surface of two stacked squares facing up: a point between them counts only the
    // upper one (sum 1), a point on the upper one is on the surface.
    testing::MeshLists lists;
    lists.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                    {0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 1, 2}};
    lists.triangles = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
    Polyhedron mesh;
    testing::buildMesh(mesh, lists);
    const Side side(mesh);
    EXPECT_EQ(side(Point(0.7, 0.2, 1)), CGAL::ON_BOUNDED_SIDE);
    EXPECT_EQ(side(Point(0.7, 0.2, 2)), CGAL::ON_BOUNDARY);
  }
}

TEST(SideOfPolyhedron, DegenerateSurfacesAnswerOutside) {
  {
    Polyhedron empty;
    EXPECT_EQ(Side(empty)(Point(0, 0, 0)), CGAL::ON_UNBOUNDED_SIDE);
  }
  {
    // All vertices at x = 0: no grid can be laid over the projection.
    Polyhedron wall;
    testing::buildMesh(wall, {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {{0, 1, 2}}});
    EXPECT_EQ(Side(wall)(Point(0, 0.2, 0.2)), CGAL::ON_UNBOUNDED_SIDE);
  }
}

TEST(SideOfPolyhedron, AngleFractionsOfAVertexMakeOneTurn) {
  const std::array<double, 2> centre{0, 0};
  double sum = 0;
  const std::array<std::array<double, 2>, 5> ring = {
      {{1, 0}, {0.3, 1}, {-1, 0.2}, {0, -1}, {1, 0}}};
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    sum += signed_angle_fraction(ring[i + 1], centre, ring[i]);
  EXPECT_NEAR(std::abs(sum), 1.0, 1e-12);
  // Nearly collinear corners whose cosine rounds to just above 1: clamped, an angle of 0.
  const double f = signed_angle_fraction({8.836542108235392, 6.923948368566254e-08}, {0, 0},
                                         {5.102309823738044, 1.7800451596510336e-08});
  EXPECT_EQ(f, 0.0);
}

}  // namespace
}  // namespace lvx::reconstruction
