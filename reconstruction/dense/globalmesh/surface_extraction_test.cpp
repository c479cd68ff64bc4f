/*
 * Builds small Delaunay-style point clouds, forces chosen cells inside, extracts the surface
 * between inside and outside, and checks its counts, validity, border and orientation. Each test
 * follows one path: insert points, pick a set of cells, label them, extract, then inspect the mesh
 * and, where needed, the halfedge slots kept per facet. Cells are picked only after the last
 * insertion, since their handles are compared as set keys from then on. Expected numbers come from
 * counting the facets, edges and vertices of single tetrahedra; the last test checks general
 * properties over many random labellings instead.
 */
#include "reconstruction/dense/globalmesh/surface_extraction.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "reconstruction/dense/globalmesh/mincut_labeler.h"

namespace {

using lvx::reconstruction::GlobalMeshTriangulation;
using Labeler = lvx::reconstruction::Triangulation_mincut_labeler_3<GlobalMeshTriangulation>;
using Extraction = lvx::reconstruction::Restricted_triangulation_to_polyhedron_3<
    GlobalMeshTriangulation, GlobalMeshAPI::Polyhedron, Labeler>;
using Point = GlobalMeshTriangulation::Point;
using Cell = GlobalMeshTriangulation::Cell_handle;

// Labels exactly the given cells inside.
void label(Labeler& labeler, const GlobalMeshTriangulation& tr, const std::set<Cell>& inside) {
  // The weights go in between init and compute_labels. A negative weight must yield inside and a
  // positive one outside, which the loop at the end confirms for each cell.
  labeler.init();
  // Runs over the cells of the underlying structure, infinite ones included, so a test can also
  // put a hull cell inside.
  for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
    labeler.terminal_weight(c) = inside.count(c) ? -10.0f : 10.0f;
  labeler.compute_labels();
  for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
    ASSERT_EQ(labeler.is_inside(c), inside.count(c) > 0);
}

GlobalMeshAPI::Polyhedron extract(const GlobalMeshTriangulation& tr, const Labeler& labeler,
                                  Extraction* keep = nullptr) {
  GlobalMeshAPI::Polyhedron mesh;
  Extraction extraction(tr, labeler);
  mesh.delegate(extraction);
  // Only the map is copied, because the extraction holds references and so cannot be assigned as a
  // whole. The copied handles point at the mesh's halfedges, so callers hold on to the returned
  // mesh while they read them.
  if (keep) keep->facet_halfedges = extraction.facet_halfedges;
  EXPECT_TRUE(mesh.is_valid());
  return mesh;
}

// Facets whose normal points out of the inside cell they came from (into its neighbour when the
// inside cell is infinite).
int outwardFacets(const GlobalMeshTriangulation& tr, const Extraction& extraction) {
  // Reads slot 0 of each facet without a null test, so it suits only extractions in which no edge
  // was split.
  int outward = 0;
  for (const auto& [key, slots] : extraction.facet_halfedges) {
    const auto& [cell, i] = key;
    const auto h = slots[0];
    const auto& p = h->vertex()->point();
    // next of slot 0 is slot 2, which reverses the facet's vertex order and turns the normal away
    // from the apex. For the facet (0,0,0), (1,0,0), (0,1,0) with apex (0,0,1), the normal is
    // (0,0,-1) and its product with the apex is -1, counted as outward.
    const auto n = CGAL::cross_product(h->next()->vertex()->point() - p,
                                       h->next()->next()->vertex()->point() - p);
    const auto toPoint = [&](const Point& a) {
      return KVT::PolyhedronKernel::Point_3(a.x(), a.y(), a.z()) - p;
    };
    const auto apex = cell->vertex(i);  // the cell's vertex opposite the facet
    if (!tr.is_infinite(apex)) {
      outward += n * toPoint(apex->point()) < 0;
    } else {
      // An infinite apex has no position to test. The neighbour across a finite facet is then
      // finite, and its opposite vertex lies on the far side, hence the reversed sign.
      const Cell other = cell->neighbor(i);
      outward += n * toPoint(other->vertex(other->index(cell))->point()) > 0;
    }
  }
  return outward;
}

GlobalMeshTriangulation cloud() {
  GlobalMeshTriangulation tr;
  for (const Point& p : {Point(0, 0, 0), Point(4, 0, 0), Point(0, 4, 0), Point(0, 0, 4),
                         Point(4, 4, 4), Point(1, 1, 1), Point(3, 0.5, 1.2), Point(0.7, 3, 2.1),
                         Point(2, 2.5, 0.3), Point(-1, 2, 3)})
    tr.insert(p);
  return tr;
}

TEST(SurfaceExtraction, OneInsideCellGivesAClosedOutwardTetrahedron) {
  const GlobalMeshTriangulation tr = cloud();
  Labeler labeler(tr);
  const Cell cell = tr.finite_cells_begin();
  label(labeler, tr, {cell});
  // Never run itself: it only receives the slots of the extraction made inside the helper.
  Extraction kept(tr, labeler);
  const auto mesh = extract(tr, labeler, &kept);
  EXPECT_EQ(mesh.size_of_facets(), 4u);
  // Four triangles with three halfedges each; being closed, they share 6 edges, and 4 - 6 + 4 = 2
  // as for a sphere.
  EXPECT_EQ(mesh.size_of_halfedges(), 12u);
  EXPECT_EQ(mesh.size_of_vertices(), 4u);
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_EQ(outwardFacets(tr, kept), 4);
  // Slot k points to the mesh vertex of the facet's k-th vertex.
  for (const auto& [key, slots] : kept.facet_halfedges)
    for (int k = 0; k < 3; ++k) {
      const auto& expected = Extraction::facetVertex(key.first, key.second, k)->point();
      EXPECT_EQ(slots[k]->vertex()->point().x(), expected.x());
      EXPECT_EQ(slots[k]->vertex()->point().z(), expected.z());
    }
}

TEST(SurfaceExtraction, NoInsideCellGivesAnEmptyMesh) {
  const GlobalMeshTriangulation tr = cloud();
  Labeler labeler(tr);
  label(labeler, tr, {});
  EXPECT_TRUE(extract(tr, labeler).empty());
}

// The infinite cells are inside too, so the surface is the boundary of a single tetrahedral hole,
// each facet coming from a different side's neighbour.
TEST(SurfaceExtraction, EverythingButOneCellGivesItsInwardSurface) {
  const GlobalMeshTriangulation tr = cloud();
  Labeler labeler(tr);
  std::set<Cell> inside;
  for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c) inside.insert(c);
  inside.erase(tr.finite_cells_begin());
  label(labeler, tr, inside);
  Extraction kept(tr, labeler);
  const auto mesh = extract(tr, labeler, &kept);
  EXPECT_EQ(mesh.size_of_facets(), 4u);
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_EQ(outwardFacets(tr, kept), 4) << "normals point into the one outside cell";
}

TEST(SurfaceExtraction, InsideHullCellGivesItsFacetWithABorder) {
  const GlobalMeshTriangulation tr = cloud();
  Labeler labeler(tr);
  Cell hull;
  for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
    if (tr.is_infinite(c)) {
      hull = c;
      break;
    }
  label(labeler, tr, {hull});
  const auto mesh = extract(tr, labeler);
  // Three of the hull cell's four facets contain the infinite vertex and are skipped. Turning
  // around each edge of the remaining one ends on such a facet, so all three edges become border.
  EXPECT_EQ(mesh.size_of_facets(), 1u);
  EXPECT_EQ(mesh.size_of_vertices(), 3u);
  EXPECT_EQ(mesh.size_of_border_edges(), 3u);
}

TEST(SurfaceExtraction, RegionsMeetingAtAVertexOrEdgeKeepTheirOwnVertices) {
  const GlobalMeshTriangulation tr = cloud();
  // Pairs of finite cells sharing exactly one vertex, and exactly two (an edge).
  Cell byVertex[2], byEdge[2];
  bool vertexFound = false, edgeFound = false;
  for (auto a = tr.finite_cells_begin(); a != tr.finite_cells_end(); ++a)
    for (auto b = tr.finite_cells_begin(); b != tr.finite_cells_end(); ++b) {
      if (a == b) continue;
      int shared = 0;
      for (int i = 0; i < 4; ++i) shared += b->has_vertex(a->vertex(i));
      // Pairs sharing three vertices are neighbours across a facet and are passed over: that facet
      // would vanish from the surface and the count of 8 would fail.
      if (shared == 1 && !vertexFound) byVertex[0] = a, byVertex[1] = b, vertexFound = true;
      if (shared == 2 && !edgeFound) byEdge[0] = a, byEdge[1] = b, edgeFound = true;
    }
  ASSERT_TRUE(vertexFound && edgeFound);
  for (const auto& pair : {byVertex, byEdge}) {
    Labeler labeler(tr);
    label(labeler, tr, {pair[0], pair[1]});
    const auto mesh = extract(tr, labeler);
    EXPECT_EQ(mesh.size_of_facets(), 8u);
    // Merged vertices would give 7 for the pair sharing a vertex and 6 for the pair sharing an
    // edge.
    EXPECT_EQ(mesh.size_of_vertices(), 8u) << "one vertex per sheet";
    EXPECT_TRUE(mesh.is_closed());
  }
}

// Random labellings of a random cloud: every mesh is valid, no two edges join the same two
// vertices, and the slots still filled point where they say; some meshes needed the split of a
// second edge.
TEST(SurfaceExtraction, RandomLabellingsGiveValidMeshes) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> coordinate(0, 10);
  GlobalMeshTriangulation tr;
  for (int i = 0; i < 40; ++i)
    tr.insert(Point(coordinate(random), coordinate(random), coordinate(random)));
  // Split vertices sit at edge midpoints, so a mesh vertex whose exact coordinates are not in this
  // map must come from a split.
  std::map<std::tuple<double, double, double>, int> cloudPoints;
  for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v)
    cloudPoints[{v->point().x(), v->point().y(), v->point().z()}] = 1;
  int splits = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::set<Cell> inside;
    // Cycles through 2 to 6, so about a half down to a sixth of the cells are inside.
    const unsigned share = 2 + trial % 5;
    for (auto c = tr.tds().cells_begin(); c != tr.tds().cells_end(); ++c)
      if (random() % share == 0) inside.insert(c);
    Labeler labeler(tr);
    label(labeler, tr, inside);
    Extraction kept(tr, labeler);
    const auto mesh = extract(tr, labeler, &kept);
    ASSERT_TRUE(mesh.is_valid() && mesh.is_pure_triangle()) << trial;
    std::set<std::pair<const void*, const void*>> edges;
    // The pair is ordered by address, so an edge is recognised whichever of its halfedges is
    // visited.
    for (auto e = mesh.edges_begin(); e != mesh.edges_end(); ++e)
      EXPECT_TRUE(
          edges.insert(std::minmax<const void*>(&*e->vertex(), &*e->opposite()->vertex())).second);
    for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
      splits += !cloudPoints.count({v->point().x(), v->point().y(), v->point().z()});
    for (const auto& [key, slots] : kept.facet_halfedges)
      for (int k = 0; k < 3; ++k) {
        if (slots[k] == GlobalMeshAPI::Polyhedron::Halfedge_handle()) continue;
        const auto& expected = Extraction::facetVertex(key.first, key.second, k)->point();
        EXPECT_EQ(slots[k]->vertex()->point().y(), expected.y());
      }
  }
  // Guards the test itself: without a single split, the checks above would say nothing about that
  // path.
  EXPECT_GT(splits, 0) << "no labelling needed a split";
}

}  // namespace
