/*
 * Tests the simplification from its parts up to whole surfaces. The quadric functions and the flip
 * test are held against values worked out by hand; then small grids, a noisy sphere and terrains
 * go through the full collapse loop. The full runs build a mesh from plain lists, simplify it, and
 * measure the result against the input by distance, facet direction and border. Random inputs use
 * fixed seeds, so failures repeat. The tests on photo terrain skip themselves when the photos are
 * absent.
 */
#include "reconstruction/refine/mesh_simplification.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <random>

#include "reconstruction/refine/simplify_mesh.h"
#include "reconstruction/refine/surface_distance_testing.h"
#include "reconstruction/refine/terrain_testing.h"
#include "testing/capture.h"

namespace {

using KVT::QuadricEntries;
using KVT::QuadricPoint;
using lvx::testing::MeshLists;
using SimplifyMeshAPI::Polyhedron;

// The quadric of one plane n.p + d = 0 with weight `weight`, as computeVertexQuadrics adds it.
QuadricEntries planeQuadric(double nx, double ny, double nz, double d, double weight) {
  const double norm = std::sqrt(nx * nx + ny * ny + nz * nz);
  // The offset is divided by the same norm as the normal, which leaves the plane where it was and
  // makes the quadric exactly `weight` times the squared distance.
  nx /= norm, ny /= norm, nz /= norm, d /= norm;
  return {weight * nx * ny, weight * nx * nz, weight * nx * d,  weight * ny * nz, weight * ny * d,
          weight * nz * d,  weight * nx * nx, weight * ny * ny, weight * nz * nz, weight * d * d};
}

TEST(MeshSimplification, QuadricsMeasureTheMeanSquaredDistanceToTheFacetPlanes) {
  // A roof: one facet in z = 0 (area 0.5), one in x = 2 (area 2), sharing no vertex.
  MeshLists lists;
  lists.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2, 2, 0}, {2, 0, 2}};
  lists.triangles = {{0, 1, 2}, {3, 4, 5}};
  Polyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  KVT::computeVertexQuadrics(mesh);
  auto v = mesh.vertices_begin();
  EXPECT_DOUBLE_EQ(v->weight, 1.0);  // twice the area
  // Only the height 0.5 counts, giving 0.25: the error is measured to the infinite plane, so x = 5
  // and y = 7, far outside the triangle, add nothing.
  EXPECT_DOUBLE_EQ(KVT::quadricError(v->quadric, v->weight, QuadricPoint(5, 7, 0.5)), 0.25);
  // Vertex 3 is the first corner of the second facet, so its quadric holds the plane x = 2 alone.
  // From x = -1 the distance is 3 and the error 9.
  std::advance(v, 3);
  EXPECT_DOUBLE_EQ(v->weight, 4.0);
  EXPECT_NEAR(KVT::quadricError(v->quadric, v->weight, QuadricPoint(-1, 3, 3)), 9, 1e-12);

  // Both planes summed: the mean weighted by the areas.
  QuadricEntries sum = mesh.vertices_begin()->quadric;
  KVT::addQuadric(sum, v->quadric);
  // The point lies at distance 1 from both planes, with weights 1 and 4, so the mean is 5 / 5 = 1.
  EXPECT_NEAR(KVT::quadricError(sum, 5, QuadricPoint(1, 0, 1)), (1 * 1 + 4 * 1) / 5.0, 1e-12);
  EXPECT_EQ(KVT::quadricError(sum, 0, QuadricPoint(1, 0, 1)), 0) << "no weight, no error";

  // A collinear facet adds nothing.
  lists.points = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  lists.triangles = {{0, 1, 2}};
  lvx::testing::buildMesh(mesh, lists);
  KVT::computeVertexQuadrics(mesh);
  // Exact equality is right here: the fields are reset to zero first and the skipped facet adds
  // nothing to them, not even a rounding error.
  for (auto w = mesh.vertices_begin(); w != mesh.vertices_end(); ++w) {
    EXPECT_EQ(w->weight, 0);
    EXPECT_EQ(w->quadric, QuadricEntries{});
  }
}

TEST(MeshSimplification, QuadricMinimumMovesOnlyAlongConstrainedDirections) {
  // The start lies on none of the planes below, so a coordinate that moved and one that stayed can
  // be told apart in each result.
  const QuadricPoint start(0.3, -0.2, 0.1);
  struct Case {
    const char* name;
    std::vector<QuadricEntries> planes;
    std::optional<QuadricPoint> expected;
  };
  // Each independent plane fixes one direction and the rest keep the start's coordinates. In the
  // weak-plane case the eigenvalue 1e-6 is below 0.001 times 1, so x stays 0.3 instead of moving
  // to 4. Without planes the largest eigenvalue is 0 and there is no minimum to return.
  const std::vector<Case> cases = {
      {"three planes meet in a point",
       {planeQuadric(1, 0, 0, -1, 1), planeQuadric(0, 1, 0, -2, 1), planeQuadric(0, 0, 1, 3, 1)},
       QuadricPoint(1, 2, -3)},
      {"one plane: the start drops onto it",
       {planeQuadric(0, 0, 1, -5, 2)},
       QuadricPoint(0.3, -0.2, 5)},
      {"two planes: the start drops onto their line",
       {planeQuadric(1, 0, 0, -1, 1), planeQuadric(0, 1, 0, 1, 1)},
       QuadricPoint(1, -1, 0.1)},
      {"a plane far weaker than the threshold counts as none",
       {planeQuadric(0, 0, 1, -5, 1), planeQuadric(1, 0, 0, -4, 1e-6)},
       QuadricPoint(0.3, -0.2, 5)},
      {"no plane: no point", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuadricEntries q{};
    for (const auto& plane : c.planes) KVT::addQuadric(q, plane);
    const auto p = KVT::minimizeQuadric(q, start, 0.001);
    ASSERT_EQ(p.has_value(), c.expected.has_value());
    if (p) {
      // The bound is on the squared distance, so the point may be off by 1e-10.
      EXPECT_LT(CGAL::squared_distance(*p, *c.expected), 1e-20) << *p;
    }
  }
}

TEST(MeshSimplification, WouldFlipTellsWhenATriangleTurnsOver) {
  // The edge AB lies on the x axis and O above it at y = 1, so in the plane only the sign of the
  // new y decides.
  const QuadricPoint a(0, 0, 0), b(1, 0, 0), o(0.5, 1, 0);
  // Sliding far past B keeps y = 0.1 positive: the triangle becomes skewed, but its normal still
  // points the same way.
  EXPECT_FALSE(KVT::wouldFlip(o, QuadricPoint(3, 0.1, 0), a, b));
  EXPECT_TRUE(KVT::wouldFlip(o, QuadricPoint(0.5, -0.1, 0), a, b));
  EXPECT_FALSE(KVT::wouldFlip(o, QuadricPoint(0.5, 0, 0), a, b)) << "degenerate is not turned";
  // The normals, up to length, are (0, 0, -1) and (0, 4, -1); their product is 1, so a steep tilt
  // short of a right angle is no flip.
  EXPECT_FALSE(KVT::wouldFlip(o, QuadricPoint(0.5, 1, 4), a, b)) << "lifting out of the plane";
}

// Input and output are the same mesh, so this runs in place on a mesh built afresh from the lists,
// which stay unchanged for the caller. A positive tolerance is relative to the accuracy and a
// negative one is a world distance. A failure is reported with EXPECT because gtest's ASSERT
// cannot be used in a function that returns a value.
Polyhedron simplified(const MeshLists& lists, double tolerance) {
  Polyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  const SimplifyMeshAPI::MeshSimplifier simplifier{&mesh, &mesh, tolerance};
  EXPECT_TRUE(lvx::testing::capture([&] { return simplifier.simplify(); }).ok);
  return mesh;
}

double maxEdgeLength(const Polyhedron& mesh) {
  double longest = 0;
  for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e)
    longest = std::max(longest, std::sqrt(CGAL::squared_distance(
                                    e->vertex()->point(), e->opposite()->vertex()->point())));
  return longest;
}

double maxHeight(const Polyhedron& mesh) {
  // Starts below any height, so that a surface lying wholly under zero still gives its true top.
  double top = -INFINITY;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    top = std::max(top, v->point().z());
  return top;
}

TEST(MeshSimplification, ToleranceIsRelativeToAccuracyOrAWorldDistance) {
  const auto flat = [](double, double) { return 0.0; };
  struct Case {
    const char* name;
    float accuracy;
    double tolerance;
    double edgeLimit;
  };
  // With a tolerance of t the new edges stay within 256 |t| (times the accuracy when relative).
  const std::vector<Case> cases = {
      {"world distance -0.02", 1, -0.02, 5.12},
      {"world distance -0.04", 1, -0.04, 10.24},
      {"relative 0.02 of accuracy 1", 1, 0.02, 5.12},
      {"relative 0.01 of accuracy 2", 2, 0.01, 5.12},
      {"relative 0.01 of accuracy 4", 4, 0.01, 10.24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a flat grid the quadric error is no obstacle, which leaves the edge limit to show how
    // tolerance and accuracy combine: accuracy 4 times 0.01 times 256 is 10.24.
    const Polyhedron mesh = simplified(lvx::testing::gridMesh(40, flat, c.accuracy), c.tolerance);
    EXPECT_LE(maxEdgeLength(mesh), c.edgeLimit);
    EXPECT_GT(maxEdgeLength(mesh), c.edgeLimit / 2) << "the limit is what stops";
    EXPECT_LT(mesh.size_of_vertices(), 400u);
  }
  // The error limit: a bump of 0.001 goes under -0.02 (squared limit 0.0004), one of 0.1 stays.
  for (const double bump : {0.001, 0.1}) {
    // Raises one interior grid point and leaves the rest flat, so the highest vertex tells whether
    // the tent survived.
    const auto tent = [&](double x, double y) { return x == 10 && y == 10 ? bump : 0.0; };
    const Polyhedron mesh = simplified(lvx::testing::gridMesh(21, tent, 1), -0.02);
    // One line covers both cases: the top must equal the bump exactly for 0.1, where the peak may
    // not move, and must differ from it for 0.001, where the peak must be gone.
    EXPECT_EQ(maxHeight(mesh) == bump, bump == 0.1) << bump;
  }
}

TEST(MeshSimplification, AccuracyZeroKeepsEveryVertexAndTheLargestFloatIsUnbounded) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> noise(-0.3, 0.3);
  const auto rough = [&](double, double) { return noise(random); };
  const MeshLists zero = lvx::testing::gridMesh(20, rough, 0);
  // Accuracy 0 scales the squared tolerance to 0, and on rough ground every collapse has some
  // error, so all 20 x 20 vertices remain.
  EXPECT_EQ(simplified(zero, 0.5).size_of_vertices(), 400u);
  // The square of FLT_MAX, about 1e77, still fits a double, so the limits become huge but stay
  // finite. The flip and sliver tests do not depend on accuracy and still hold.
  const MeshLists unbounded = lvx::testing::gridMesh(20, rough, FLT_MAX);
  EXPECT_LT(simplified(unbounded, 0.5).size_of_vertices(), 40u);
}

// The cluster of coincident vertices collapses before any notification of the collapse loop: the
// survivor still carries the finer accuracy and both quadrics.
TEST(MeshSimplification, ZeroLengthEdgesKeepTheMergedAccuracy) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-1, 1);
  MeshLists lists = lvx::testing::gridMesh(
      5, [&](double, double) { return noise(random); }, 0);
  // In the 5 x 5 grid, 12 is the centre. The facets on both of these vertices become degenerate,
  // while the others still give each vertex a weight of its own.
  lists.points[12] = lists.points[13];  // an interior vertex onto its neighbour
  lists.accuracy[12] = 0.5f;
  lists.accuracy[13] = 0.1f;
  Polyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  KVT::computeVertexQuadrics(mesh);
  // Totals the weights of the two coincident vertices before the run, found by position. The
  // survivor must carry this sum once; merging the pair a second time would double it.
  double weights = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    if (v->point() == QuadricPoint(lists.points[13][0], lists.points[13][1], lists.points[13][2]))
      weights += v->weight;
  // With tolerance 0 and noise on the rest of the grid, the zero-length edge is the one that can
  // go, taking 25 vertices to 24. The last 0 switches the edge limit off.
  KVT::simplifyPolyhedron(mesh, 0, true, 0);
  EXPECT_EQ(mesh.size_of_vertices(), 24u);
  int found = 0;
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v) {
    if (v->point() != QuadricPoint(lists.points[13][0], lists.points[13][1], lists.points[13][2]))
      continue;
    ++found;
    EXPECT_EQ(v->accuracy, 0.1f);
    EXPECT_DOUBLE_EQ(v->weight, weights);
  }
  EXPECT_EQ(found, 1);
}

TEST(MeshSimplification, SimplifiesInPlaceOrIntoACopy) {
  const MeshLists lists = lvx::testing::gridMesh(
      12, [](double, double) { return 0.0; }, 0.1f);
  Polyhedron input, output;
  lvx::testing::buildMesh(input, lists);
  const SimplifyMeshAPI::MeshSimplifier copy{&input, &output, 0.5};
  const auto printed = lvx::testing::capture([&] { return copy.simplify(); });
  ASSERT_TRUE(printed.ok);
  EXPECT_EQ(printed.out, "Simplifying mesh... " + std::to_string(output.size_of_vertices()) +
                             " vertices, " + std::to_string(output.size_of_facets()) + " facets\n");
  // Writing to a second mesh must leave the input as it was. This has to be checked before the
  // in-place run below overwrites it.
  EXPECT_EQ(lvx::testing::meshLists(input).points, lists.points);
  EXPECT_EQ(lvx::testing::meshLists(input).triangles, lists.triangles);
  EXPECT_LT(output.size_of_vertices(), 20u);

  const SimplifyMeshAPI::MeshSimplifier inPlace{&input, &input, 0.5};
  ASSERT_TRUE(lvx::testing::capture([&] { return inPlace.simplify(); }).ok);
  // The same input and tolerance must give the same vertex count whether or not the mesh is copied
  // first.
  EXPECT_EQ(input.size_of_vertices(), output.size_of_vertices());
  // Without an output mesh the call must report failure.
  const SimplifyMeshAPI::MeshSimplifier missing{&input, nullptr, 0.5};
  EXPECT_FALSE(missing.simplify());
}

// An icosahedron subdivided `levels` times onto a sphere of radius `radius`, each vertex pushed
// out by noise of amplitude `noise`.
MeshLists noisySphere(int levels, double radius, double noise, float accuracy) {
  // The golden ratio, with which the twelve points below are the corners of a regular icosahedron
  // around the origin.
  const double t = (1 + std::sqrt(5.0)) / 2;
  MeshLists m;
  m.points = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
              {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                 {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                 {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                 {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  // Each level splits a triangle into four, so five levels turn 20 facets into 20 * 4^5 = 20480.
  for (int level = 0; level < levels; ++level) {
    std::map<std::pair<int, int>, int> middles;
    const auto middle = [&](int a, int b) {
      // The ordered pair gives an edge the same key from both of its triangles, so they share one
      // midpoint. Two separate midpoints would leave the surface open along that edge.
      const auto key = std::minmax(a, b);
      const auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      std::array<double, 3> p;
      for (int k = 0; k < 3; ++k) p[k] = (m.points[a][k] + m.points[b][k]) / 2;
      m.points.push_back(p);
      return middles[key] = int(m.points.size()) - 1;
    };
    std::vector<std::array<int, 3>> finer;
    for (const auto& [a, b, c] : m.triangles) {
      const int ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      // The three corner triangles and the middle one keep the winding of the parent; the later
      // check for turned facets relies on it.
      finer.insert(finer.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
    }
    m.triangles = finer;
  }
  std::mt19937 random(11);
  std::uniform_real_distribution<double> offset(-noise, noise);
  for (auto& p : m.points) {
    // Until here the midpoints lie on the flat faces of the icosahedron. Scaling each point along
    // its ray puts it at the radius plus its noise, for example between 9.99 and 10.01 for radius
    // 10 and noise 0.01.
    const double scale = (radius + offset(random)) / std::hypot(p[0], p[1], p[2]);
    for (double& x : p) x *= scale;
  }
  m.accuracy.assign(m.points.size(), accuracy);
  return m;
}

TEST(MeshSimplification, NoisySphereStaysWithinTheToleranceWithoutTurnedFacets) {
  // The tolerance of 0.5 at accuracy 0.05 is a distance of 0.025, above the noise of 0.01, so the
  // noise itself does not stop the collapses.
  const MeshLists lists = noisySphere(5, 10, 0.01, 0.05f);
  Polyhedron input;
  lvx::testing::buildMesh(input, lists);
  const Polyhedron mesh = simplified(lists, 0.5);
  EXPECT_TRUE(mesh.is_valid() && mesh.is_closed() && mesh.is_pure_triangle());
  EXPECT_LT(mesh.size_of_vertices(), input.size_of_vertices() / 2);
  const auto distance = lvx::testing::twoSidedDistance(input, mesh, 20);
  EXPECT_LE(distance.mean, 0.5 * 0.05);
  // The cost limits a mean over the merged planes, not the distance of each point, so the largest
  // distance gets three times the tolerance, 0.075.
  EXPECT_LE(distance.max, 3 * 0.5 * 0.05);
  // The sphere is centred on the origin, so the position of a point is also its outward direction.
  const auto outward = [](const QuadricPoint& c) { return c - CGAL::ORIGIN; };
  EXPECT_EQ(lvx::testing::turnedFacets(mesh, outward), 0);
  // Euler characteristic of a sphere.
  EXPECT_EQ(
      int(mesh.size_of_vertices()) - int(mesh.size_of_halfedges() / 2) + int(mesh.size_of_facets()),
      2);
}

TEST(MeshSimplification, TerrainKeepsItsBorderAndLosesVerticesAsTheToleranceGrows) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> noise(-0.02, 0.02);
  const auto terrain = [&](double x, double y) {
    return 2 * std::sin(x / 6) * std::cos(y / 9) + noise(random);
  };
  const MeshLists lists = lvx::testing::gridMesh(60, terrain, 0.05f);
  Polyhedron input;
  lvx::testing::buildMesh(input, lists);
  std::size_t previous = input.size_of_vertices();
  for (const double tolerance : {0.25, 0.5, 1.0, 2.0, 4.0}) {
    SCOPED_TRACE(tolerance);
    // Each round starts again from the full lists, not from the last result, so the counts compare
    // tolerances alone: from 0.0125 to 0.2 in world distance.
    const Polyhedron mesh = simplified(lists, tolerance);
    EXPECT_LT(mesh.size_of_vertices(), previous);
    previous = mesh.size_of_vertices();
    EXPECT_TRUE(mesh.is_valid());
    // The input is a height field whose facets all face up, so a facet facing down can only come
    // from a fold.
    EXPECT_EQ(lvx::testing::downwardFacets(mesh), 0);
    const auto distance = lvx::testing::twoSidedDistance(input, mesh, 4);
    EXPECT_LE(distance.mean, tolerance * 0.05);
    EXPECT_LE(distance.max, 3 * tolerance * 0.05);
    // Border vertices never move, so neighbouring tiles keep meeting along their border.
    EXPECT_LE(lvx::testing::borderDeparture(mesh, input), 1e-12);
  }
}

}  // namespace

namespace {

TEST(MeshSimplification, PhotoTerrainOfAMillionFacetsStaysWithinTheTolerance) {
  const auto lists = lvx::testing::photoTerrain(708, 10, [](double, double) { return 0.1f; });
  if (!lists) GTEST_SKIP() << "the herz-jesus photo set is absent";
  // A grid of 708 points a side with two triangles to a cell has 2 * 707 * 707 = 999698 facets,
  // hence a bound just under a million.
  ASSERT_GE(lists->triangles.size(), 999000u);
  Polyhedron input;
  lvx::testing::buildMesh(input, *lists);
  const Polyhedron mesh = simplified(*lists, 0.5);
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_LT(mesh.size_of_vertices(), input.size_of_vertices() / 2);
  // Knife-edge slivers along ridges may lean past the vertical within the tolerance; folds would
  // be many more.
  EXPECT_LE(lvx::testing::downwardFacets(mesh) * 10000, int(mesh.size_of_facets()))
      << lvx::testing::downwardFacets(mesh) << " of " << mesh.size_of_facets();
  const auto distance = lvx::testing::twoSidedDistance(input, mesh, 0.5);
  // With accuracy 0.1 the tolerance is 0.05 in world distance, and the largest distance may reach
  // 0.15.
  EXPECT_LE(distance.mean, 0.5 * 0.1);
  EXPECT_LE(distance.max, 3 * 0.5 * 0.1);
  EXPECT_LE(lvx::testing::borderDeparture(mesh, input), 1e-12);
}

}  // namespace

namespace {

// Collapses that each turn a facet by less than a half turn add up to folds on real detail
// unless the facets are also held to the surface they stand for.
TEST(MeshSimplification, PhotoTerrainGetsNoFolds) {
  const auto lists = lvx::testing::photoTerrain(300, 10, [](double, double) { return 0.1f; });
  if (!lists) GTEST_SKIP() << "the herz-jesus photo set is absent";
  const Polyhedron mesh = simplified(*lists, 0.5);
  // Stricter than the test on the large terrain, which lets one facet in 10000 face down: at this
  // size none may.
  EXPECT_EQ(lvx::testing::downwardFacets(mesh), 0) << mesh.size_of_facets();
}

}  // namespace
