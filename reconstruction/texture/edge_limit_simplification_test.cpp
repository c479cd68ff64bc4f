/*
 * Checks edge splitting, vertex quadrics and simplification on small meshes, mostly square grids,
 * whose results can be worked out by hand. The tests fill in the vertex fields that a step reads,
 * run it, then walk the mesh to check edge lengths, facet orientation and counts. Simplification
 * needs computeVertexQuadrics on the same mesh first, because the collapse cost and the merging of
 * vertices read the quadrics. The refusal tests compare the exact error text and check that the
 * facet count has not moved.
 */
#include "reconstruction/texture/edge_limit_simplification.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/texture/export_mesh.h"
#include "testing/capture.h"

namespace lvx::reconstruction {
namespace {

using Mesh = KVT::ExportMeshPolyhedron;

// Measures as LongEdgeTest does, but unsquared: the length times the larger pixel factor of the
// two ends. Callers therefore compare it with the square root of squaredLimit.
double longestEdge(const Mesh& mesh, bool weighted = false) {
  double longest = 0;
  for (auto h = mesh.edges_begin(); h != mesh.edges_end(); ++h) {
    double length =
        std::sqrt(CGAL::squared_distance(h->vertex()->point(), h->opposite()->vertex()->point()));
    if (weighted)
      length *= std::max(h->vertex()->pixelFactor, h->opposite()->vertex()->pixelFactor);
    longest = std::max(longest, length);
  }
  return longest;
}

// Whether every facet still faces +z.
bool facesUp(const Mesh& mesh) {
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto n = CGAL::cross_product(h->next()->vertex()->point() - h->vertex()->point(),
                                       h->prev()->vertex()->point() - h->vertex()->point());
    // Written so that a facet of zero area, whose normal has z = 0, fails as well as one that
    // turned over.
    if (!(n.z() > 0)) return false;
  }
  return true;
}

// `n` counts the vertices along a side, so the mesh has 2 * (n - 1) * (n - 1) facets: 50 for n = 6
// and 242 for n = 12.
Mesh grid(int n, double spacing, const std::function<double(double, double)>& height) {
  Mesh mesh;
  testing::buildMesh(mesh, testing::gridMesh(n, height, 1, spacing));
  return mesh;
}

double flat(double, double) { return 0; }

TEST(SplitLongEdges, EveryEdgeEndsWithinTheLimit) {
  // The limits are squared: 9 allows a length of 3. In the weighted case the sides measure 1 * 5 =
  // 5 against a limit of 2, so they are split. A pixel factor of 0 makes every weighted length 0,
  // so the sides of length 10 stay whole and the 50 facets remain.
  const struct {
    const char* what;
    double spacing;
    LongEdgeTest test;
    float pixelFactor;
    std::size_t facets;  // 0: more than before
  } cases[] = {
      {"plain, long", 10, {9, false}, 1, 0},                    // diagonals 14.1, sides 10 > 3
      {"at the limit is not too long", 3, {18, false}, 1, 50},  // diagonals exactly sqrt(18)
      {"weighted", 1, {4, true}, 5, 0},
      {"weighted, unseen vertices", 10, {9, true}, 0, 50},
  };
  for (const auto& c : cases) {
    Mesh mesh = grid(6, c.spacing, flat);
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      v->pixelFactor = c.pixelFactor;
    ASSERT_TRUE(splitLongEdges(mesh, c.test)) << c.what;
    EXPECT_TRUE(mesh.is_valid() && mesh.is_pure_triangle()) << c.what;
    // The small allowance covers the rounding of the square roots; the split test itself compares
    // squares.
    EXPECT_LE(longestEdge(mesh, c.test.weighted), std::sqrt(c.test.squaredLimit) + 1e-9) << c.what;
    if (c.facets) {
      EXPECT_EQ(mesh.size_of_facets(), c.facets) << c.what;
    } else {
      EXPECT_GT(mesh.size_of_facets(), 50u) << c.what;
    }
    EXPECT_TRUE(facesUp(mesh)) << c.what;
    // The two counts are equal when no edge has a border on both its sides. CGAL takes them from
    // the last normalize_border, which splitLongEdges repeats after each pass because splitting
    // adds border edges.
    EXPECT_EQ(mesh.size_of_border_edges(), mesh.size_of_border_halfedges()) << c.what;
  }
}

TEST(SplitLongEdges, NewVerticesTakeTheMeanOfTheirEnds) {
  Mesh mesh;
  // The squared edge lengths are 16, 17 and 1. Against a limit of 9 the first two are split once
  // each, which makes 3 + 2 = 5 vertices.
  testing::buildMesh(mesh, {{{0, 0, 0}, {4, 0, 0}, {0, 1, 0}}, {}, {{0, 1, 2}}});
  const float factors[] = {2, 6, 1};
  const float accuracies[] = {0, 1, 1};
  int i = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v, ++i) {
    v->pixelFactor = factors[i];
    v->accuracy = accuracies[i];
  }
  ASSERT_TRUE(splitLongEdges(mesh, {9, false}));  // only the 4-long edge and the hypotenuse
  ASSERT_EQ(mesh.size_of_vertices(), 5u);
  bool found = false;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    if (v->point() == KVT::QuadricPoint(2, 0, 0)) {
      // The midpoint of the edge from (0, 0, 0) to (4, 0, 0): pixel factor (2 + 6) / 2 = 4 and
      // accuracy (0 + 1) / 2 = 0.5, both exact in float.
      found = true;
      EXPECT_EQ(v->pixelFactor, 4);
      EXPECT_EQ(v->accuracy, 0.5f);
    }
  EXPECT_TRUE(found);
  EXPECT_TRUE(mesh.is_valid() && mesh.is_pure_triangle());
}

TEST(SplitLongEdges, RefusesLimitsThatCannotEnd) {
  // NaN is refused because the check asks whether the limit is greater than 0 and negates the
  // answer. The infinite pixel factor matters only because that case is weighted; an unweighted
  // test does not read the factors.
  const struct {
    LongEdgeTest test;
    float pixelFactor;
    std::string message;
  } cases[] = {
      {{0, false}, 1, "Error: the edge length limit must be a positive number\n"},
      {{-4, true}, 1, "Error: the edge length limit must be a positive number\n"},
      {{NAN, false}, 1, "Error: the edge length limit must be a positive number\n"},
      {{INFINITY, false}, 1, "Error: the edge length limit must be a positive number\n"},
      {{4, true}, INFINITY, "Error: a vertex has no finite pixel factor\n"},
  };
  for (const auto& c : cases) {
    Mesh mesh = grid(3, 10, flat);
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      v->pixelFactor = c.pixelFactor;
    const testing::Printed printed = testing::capture([&] { return splitLongEdges(mesh, c.test); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err, c.message);
    EXPECT_EQ(mesh.size_of_facets(), 8u);
  }
}

TEST(VertexQuadrics, AreaWeightedPlaneDistancesAndBorderPlanes) {
  Mesh mesh = grid(3, 1, flat);  // 2 x 2 unit squares on z = 0
  lvx::reconstruction::computeVertexQuadrics(mesh);
  const struct {
    KVT::QuadricPoint vertex, probe;
    double weight, error;
  } cases[] = {
      // inside: six facets of twice-area 1, the error is the squared height
      {{1, 1, 0}, {0.3, 1.7, 0.5}, 6, 0.25},
      // on the border: along it costs nothing, away from it the squared distance times the share
      // of the two border planes (weights 1 + 1 of 3 + 2)
      {{1, 0, 0}, {1.7, 0, 0}, 5, 0},
      {{1, 0, 0}, {1, -0.5, 0}, 5, 0.25 * 2 / 5},
      // a corner: two facets and two border edges; above it only the facets count
      {{0, 0, 0}, {0, 0, 0.5}, 4, 0.25 * 2 / 4},
  };
  for (const auto& c : cases)
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      if (v->point() == c.vertex) {
        EXPECT_DOUBLE_EQ(v->quadricWeight, c.weight) << c.vertex;
        // quadricError divides the weighted sum of squared distances by the weight. For the probe
        // (1, -0.5, 0) the two border planes give (1 + 1) * 0.25 / 5 = 0.1.
        EXPECT_NEAR(KVT::quadricError(v->quadric, v->quadricWeight, c.probe), c.error, 1e-12)
            << c.vertex << " " << c.probe;
      }
}

TEST(VertexQuadrics, DegenerateFacetsAddNothing) {
  Mesh mesh;
  // Three points on one line. All three edges are borders, yet the facet is skipped before its
  // border edges are visited, so no upright planes are added either.
  testing::buildMesh(mesh, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}, {{0, 1, 2}}});
  lvx::reconstruction::computeVertexQuadrics(mesh);
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    EXPECT_EQ(v->quadricWeight, 0);
    for (double q : v->quadric) EXPECT_EQ(q, 0);
  }
}

TEST(SimplifyWithEdgeLimit, CollapsesWithinToleranceAndEdgeLimit) {
  const auto bump = [](double x, double y) { return 0.3 * std::sin(x) * std::cos(y); };
  // A limit of 0 means none, and a `longest` of 1e9 leaves the length unchecked. Weights scale
  // both squared limits by w * w: with weight 2, 9 becomes 36, so edges may reach 6. With weight 0
  // the tolerance becomes 0, so a collapse with any positive error is forbidden and the 242 facets
  // stay.
  const struct {
    const char* what;
    std::function<double(double, double)> height;
    double tolerance, limit;
    bool weights;
    float weight;
    bool flatSurface;
    std::size_t atMost, atLeast;
    double longest;
  } cases[] = {
      {"flat, no limit", flat, 0.01, 0, false, 1, true, 10, 1, 1e9},
      {"flat, limit 3", flat, 0.01, 3, false, 1, true, 80, 10, 3},
      {"flat, weights 1 scale nothing", flat, 0.01, 3, true, 1, true, 80, 10, 3},
      {"flat, weights 2 double the limit", flat, 0.01, 3, true, 2, true, 40, 2, 6},
      {"bumps, tight tolerance", bump, 1e-4, 0, false, 1, false, 242, 150, 1e9},
      {"bumps, all weights 0", bump, 10, 0, true, 0, false, 242, 242, 1e9},
  };
  for (const auto& c : cases) {
    Mesh mesh = grid(12, 1, c.height);
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) v->accuracy = c.weight;
    lvx::reconstruction::computeVertexQuadrics(mesh);
    ASSERT_TRUE(simplifyWithEdgeLimit(mesh, c.tolerance, c.weights, c.limit)) << c.what;
    EXPECT_LE(mesh.size_of_facets(), c.atMost) << c.what;
    EXPECT_GE(mesh.size_of_facets(), c.atLeast) << c.what;
    EXPECT_LE(longestEdge(mesh), c.longest + 1e-9) << c.what;
    EXPECT_TRUE(facesUp(mesh)) << c.what;
    EXPECT_TRUE(mesh.is_valid()) << c.what;
    // On the flat grid the merged points must stay in the plane z = 0; the bumps have no such
    // simple surface to compare with.
    if (!c.flatSurface) continue;
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      EXPECT_NEAR(v->point().z(), 0, 1e-9) << c.what;
  }
}

TEST(SimplifyWithEdgeLimit, MergedVerticesKeepTheSmallerWeightAndSummedQuadrics) {
  Mesh mesh = grid(5, 1, flat);
  // The columns x = 0 and x = 1 get weight 0, the other three weight 1.
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    v->accuracy = v->point().x() < 1.5 ? 0 : 1;
  lvx::reconstruction::computeVertexQuadrics(mesh);
  double total = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) total += v->quadricWeight;
  // A vertex at x = 1 may merge with one at x = 2, since the larger weight scales the limits. The
  // result takes the smaller weight, 0, so its edges to the first column remain forbidden. With
  // the larger weight kept instead, the first column could start to collapse.
  ASSERT_TRUE(simplifyWithEdgeLimit(mesh, 0.01, true, 10));
  double kept = 0;
  int firstColumn = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    kept += v->quadricWeight;
    firstColumn += v->point().x() == 0;
  }
  // under an edge limit, edges between two vertices of weight 0 never collapse: the first
  // column stays whole
  EXPECT_EQ(firstColumn, 5);
  EXPECT_LT(mesh.size_of_vertices(), 25u);
  // each collapse moves one end's weight onto the other: nothing is lost
  EXPECT_NEAR(kept, total, 1e-9);
}

TEST(SimplifyWithEdgeLimit, RefusesToleranceAndLimitThatAreNotPositiveNumbers) {
  // A limit of 0 is not among the refusals, because it asks for no limit.
  const double cases[][2] = {{0, 1}, {-1, 1}, {NAN, 1}, {INFINITY, 1}, {1, -1}, {1, NAN}};
  for (const auto& c : cases) {
    Mesh mesh = grid(4, 1, flat);
    lvx::reconstruction::computeVertexQuadrics(mesh);
    const testing::Printed printed =
        testing::capture([&] { return simplifyWithEdgeLimit(mesh, c[0], false, c[1]); });
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.err,
              "Error: the simplification tolerance and edge limit must be positive numbers\n");
    EXPECT_EQ(mesh.size_of_facets(), 18u);
  }
}

}  // namespace
}  // namespace lvx::reconstruction
