/*
 * Checks the facet size test, the splitting of non-manifold vertices and the removal of small
 * components on tiny meshes whose right answers can be counted by hand. The size test leaves the
 * mesh alone, so one triangle serves a whole table of cases. The other two change the polyhedron
 * through delegate, so their cases start from a newly built mesh and then check its validity and
 * vertex counts.
 */
#include "reconstruction/dense/globalmesh/surface_filter_operations.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"

namespace {

using GlobalMeshAPI::Polyhedron;
using lvx::testing::MeshLists;

Polyhedron mesh(const MeshLists& lists) {
  Polyhedron m;
  lvx::testing::buildMesh(m, lists);
  return m;
}

TEST(SurfaceFilterOperations, LargeFacetsHaveAnEdgeLongerThanTheFactorTimesTheSampling) {
  // One triangle in z = 0 facing +z, edge 0-1 of length 2.
  MeshLists lists;
  lists.points = {{0, 0, 0}, {2, 0, 0}, {0, 0.5, 0}};
  lists.triangles = {{0, 1, 2}};
  const Polyhedron triangle = mesh(lists);
  const auto facet = triangle.facets_begin();
  struct Case {
    const char* name;
    std::array<float, 3> normal0, normal1, normal2;
    std::array<float, 3> sampling;
    double factor;
    bool large;
  };
  const std::array<float, 3> up{0, 0, 1}, down{0, 0, -1};
  // The longest edge is 1-2 with sqrt(4.25), about 2.06, so with sampling 1 it exceeds a factor of
  // 1.9 but not 2.1. In the last case vertex 1 lowers the limit of its two edges to 2.1 x 0.5 =
  // 1.05, and both exceed it. Factor 0 switches the test off.
  const std::vector<Case> cases = {
      {"factor 0", down, down, down, {0.01f, 0.01f, 0.01f}, 0, false},
      {"edge longer than factor x sampling", down, down, up, {1, 1, 1}, 1.9, true},
      {"edge shorter than factor x sampling", down, down, up, {1, 1, 1}, 2.1, false},
      // A lid over a hole lies along its points' normals, and is as large as its edges.
      {"normals agree, edge far longer", up, up, up, {0.001f, 0.001f, 0.001f}, 1, true},
      {"normals agree, edge shorter", up, up, up, {1, 1, 1}, 2.1, false},
      // The smaller sampling of an edge's two ends bounds it.
      {"one fine end", up, up, up, {1, 0.5f, 1}, 2.1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KVT::Track> tracks(3);
    const std::array<std::array<float, 3>, 3> normals = {c.normal0, c.normal1, c.normal2};
    KVT::VertexTrackMap trackOf;
    std::size_t i = 0;
    for (auto v = triangle.vertices_begin(); v != triangle.vertices_end(); ++v, ++i) {
      tracks[i].normal = normals[i];
      tracks[i].sampling = c.sampling[i];
      trackOf[&*v] = i;
    }
    EXPECT_EQ(KVT::isLargeFacet(facet, c.factor * c.factor, trackOf, tracks), c.large);
  }
  // A vertex without track takes track 0, and is entered with it.
  std::vector<KVT::Track> one(1);
  one[0].normal = down;
  one[0].sampling = 0.1f;
  KVT::VertexTrackMap empty;
  EXPECT_TRUE(KVT::isLargeFacet(facet, 4, empty, one)) << "2 is over 2 x 0.1";
  EXPECT_EQ(empty.size(), 3u);
  // Zero area: the edges still count.
  lists.points = {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}};
  const Polyhedron flat = mesh(lists);
  KVT::VertexTrackMap none;
  // The factor is passed squared: 1e-6 stands for 0.001, so the limit is 0.001 x 0.1 = 0.0001
  // against edges of 2 and 4.
  EXPECT_TRUE(KVT::isLargeFacet(flat.facets_begin(), 1e-6, none, one));
}

// A 3 x 3 grid around its centre vertex 4 with some of the six triangles at the centre erased.
Polyhedron gridWithGaps(const std::vector<int>& erased) {
  Polyhedron m = mesh(lvx::testing::gridMesh(
      3, [](double, double) { return 0.0; }, 0.5f));
  auto centre = std::next(m.vertices_begin(), 4);
  // The halfedges are collected first, since erase_facet alters the ring being walked. The erased
  // indices must not be neighbours in the ring: an edge that loses both facets is deleted, and its
  // collected handle would dangle.
  std::vector<Polyhedron::Halfedge_handle> around;
  auto h = centre->vertex_begin();
  do {
    around.push_back(h);
  } while (++h != centre->vertex_begin());
  for (const int i : erased) m.erase_facet(around[std::size_t(i)]);
  return m;
}

TEST(SurfaceFilterOperations, EachFanAtAVertexGetsItsOwnVertex) {
  struct Case {
    std::vector<int> erased;
    int fans;  // at the centre
  };
  // Gaps that do not touch cut the ring of six into as many fans: {0, 3} leaves two fans of two
  // triangles, {0, 2, 4} three of one. A single gap only opens the ring, so one fan remains.
  for (const Case& c : {Case{{}, 1}, Case{{0}, 1}, Case{{0, 3}, 2}, Case{{0, 2, 4}, 3}}) {
    SCOPED_TRACE(c.erased.size());
    Polyhedron m = gridWithGaps(c.erased);
    const std::size_t before = m.size_of_vertices();
    KVT::DuplicateNonManifoldVertices<Polyhedron::HalfedgeDS> split;
    m.delegate(split);
    EXPECT_TRUE(m.is_valid());
    int atCentre = 0;
    for (auto v = m.vertices_begin(); v != m.vertices_end(); ++v) {
      int gaps = 0;
      auto h = v->vertex_begin();
      do {
        gaps += h->is_border();
      } while (++h != v->vertex_begin());
      EXPECT_LE(gaps, 1) << "one border per fan";
      if (v->point() != KVT::PolyhedronKernel::Point_3(1, 1, 0)) continue;
      ++atCentre;
      EXPECT_EQ(v->accuracy, 0.5f);
    }
    EXPECT_EQ(atCentre, c.fans);
    // Only a lower bound, because erasing a triangle can also separate fans at vertices on the
    // rim, which are then split as well.
    EXPECT_GE(m.size_of_vertices(), before + std::size_t(c.fans - 1));
  }
}

TEST(SurfaceFilterOperations, SmallComponentsAreErased) {
  // A 10 x 10 grid (100 vertices) and a 9 x 11 one (99) beside it.
  MeshLists lists = lvx::testing::gridMesh(
      10, [](double, double) { return 0.0; }, 0);
  MeshLists second;
  for (int j = 0; j < 11; ++j)
    for (int i = 0; i < 9; ++i) second.points.push_back({100.0 + i, double(j), 0});
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 8; ++i) {
      const int a = 100 + j * 9 + i;
      second.triangles.push_back({a, a + 1, a + 10});
      second.triangles.push_back({a, a + 10, a + 9});
    }
  lists.points.insert(lists.points.end(), second.points.begin(), second.points.end());
  lists.triangles.insert(lists.triangles.end(), second.triangles.begin(), second.triangles.end());
  lists.accuracy.clear();
  struct Case {
    std::uint64_t threshold;
    std::size_t left;
  };
  // A component stays when its vertex count reaches the threshold: 99 keeps both grids, 100 drops
  // the one with 99 vertices, 101 drops both. The last case is the largest 64-bit value.
  for (const Case& c : {Case{0, 199}, Case{1, 199}, Case{99, 199}, Case{100, 100}, Case{101, 0},
                        Case{std::uint64_t(-1), 0}}) {
    SCOPED_TRACE(c.threshold);
    Polyhedron m = mesh(lists);
    ASSERT_EQ(m.size_of_vertices(), 199u);
    KVT::EraseSmallComponents<Polyhedron::HalfedgeDS> erase(c.threshold);
    m.delegate(erase);
    EXPECT_EQ(m.size_of_vertices(), c.left);
    EXPECT_TRUE(m.is_valid());
  }
}

}  // namespace
