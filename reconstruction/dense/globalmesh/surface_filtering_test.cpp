#include "reconstruction/dense/globalmesh/surface_filtering.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/dense/globalmesh/surface_reconstruction.h"
#include "testing/capture.h"

namespace {

using GlobalMeshAPI::Polyhedron;
using lvx::reconstruction::filterSurface;
using lvx::reconstruction::SurfaceFilterOptions;

// A plane z = 0 sampled every 0.1 over 6 x 6 with a hole of radius 1 in its middle, and a whole
// plane at z = -0.5 behind it, seen from above, reconstructed: the surface runs from the hole's
// rim down to the back plane.
struct HoledPlane {
  Polyhedron mesh;
  KVT::VertexTrackMap trackOf;
  KVT::Tracks tracks;
};

HoledPlane holedPlane() {
  HoledPlane s;
  KVT::Views views;
  for (int c = 0; c < 4; ++c) {
    KVT::View v;
    v.id = c;
    v.camera.center = {1.5 + 3 * (c % 2), 1.5 + 3 * (c / 2), 5};
    views.insert(v);
  }
  for (int j = 0; j <= 60; ++j)
    for (int i = 0; i <= 120; ++i) {
      const double x = (i % 61) * 0.1, y = j * 0.1, z = i > 60 ? -0.5 : 0;
      if (z == 0 && std::hypot(x - 3, y - 3) < 1) continue;
      KVT::Track t;
      t.position = {x, y, z};
      t.normal = {0, 0, 1};
      t.sampling = 0.1f;
      t.accuracy = 0.01f;
      t.visibility = {0, 1, 2, 3};
      s.tracks.push_back(t);
    }
  // A box around the plane: the corners of the points' own bounds would all lie in it.
  KVT::Region box;
  box.kind = KVT::Region::Box3D;
  box.cuboid = KVT::makeBox3(-0.5, -0.5, -1, 6.5, 6.5, 1);
  lvx::reconstruction::SurfaceReconstructionOptions options;
  options.threads = 2;
  lvx::testing::capture([&] {
    lvx::reconstruction::reconstructSurface(views, s.tracks, box, options, s.mesh, s.trackOf);
  });
  return s;
}

// Triangles between the two planes under the hole.
int trianglesOverTheHole(const Polyhedron& mesh) {
  int count = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    const auto c = CGAL::centroid(h->vertex()->point(), h->next()->vertex()->point(),
                                  h->next()->next()->vertex()->point());
    count += std::hypot(c.x() - 3, c.y() - 3) < 1.05 && c.z() < -0.05 && c.z() > -0.45;
  }
  return count;
}

TEST(SurfaceFiltering, LargeTrianglesBridgingAHoleArePeeledOff) {
  HoledPlane bridged = holedPlane();
  ASSERT_GT(trianglesOverTheHole(bridged.mesh), 0)
      << "the reconstruction joins the planes: " << bridged.mesh.size_of_facets() << " facets";
  SurfaceFilterOptions keep;
  keep.component = 0;
  lvx::testing::capture(
      [&] { filterSurface(bridged.mesh, bridged.trackOf, bridged.tracks, keep); });
  EXPECT_GT(trianglesOverTheHole(bridged.mesh), 0) << "no spacing: nothing peeled";

  HoledPlane peeled = holedPlane();
  SurfaceFilterOptions options;
  options.spacing = 2;
  options.bspacing = 2;
  options.component = 0;
  const auto printed = lvx::testing::capture(
      [&] { filterSurface(peeled.mesh, peeled.trackOf, peeled.tracks, options); });
  EXPECT_EQ(trianglesOverTheHole(peeled.mesh), 0) << printed.out;
  EXPECT_TRUE(peeled.mesh.is_valid());
  EXPECT_NE(printed.out.find("Filtering large triangles... "), std::string::npos);
  EXPECT_GT(peeled.mesh.size_of_facets(), 5000u) << "the plane itself stays";
}

TEST(SurfaceFiltering, SmallComponentsGoAndTracksOffTheSurfaceToo) {
  // A 10 x 10 grid and a 7 x 7 one far away, with a track at every vertex and two off the mesh.
  lvx::testing::MeshLists lists = lvx::testing::gridMesh(
      10, [](double, double) { return 0.0; }, 0);
  const std::size_t big = lists.points.size();
  lvx::testing::MeshLists small = lvx::testing::gridMesh(
      7, [](double, double) { return 5.0; }, 0);
  for (auto& p : small.points) lists.points.push_back(p);
  for (auto t : small.triangles) {
    for (int& corner : t) corner += int(big);
    lists.triangles.push_back(t);
  }
  lists.accuracy.clear();
  KVT::Tracks tracks;
  for (const auto& p : lists.points) {
    KVT::Track t;
    t.position = {p[0], p[1], p[2]};
    t.normal = {0, 0, 1};
    t.accuracy = 0.1f;
    tracks.push_back(t);
  }
  KVT::Track above = tracks[5], offside = tracks[5], flat = tracks[5];
  above.position[2] = 0.5;     // beyond its accuracy
  offside.normal = {0, 0, 0};  // no interval, and off the mesh
  offside.position[2] = 0.05;
  flat.normal = {0, 0, 0};  // no interval, on the mesh
  tracks.push_back(above);
  tracks.push_back(offside);
  tracks.push_back(flat);
  struct Case {
    long long component;
    std::size_t vertices, tracks;
  };
  for (const Case& c : {Case{100, 100, 101}, Case{0, 149, 150}, Case{-5, 149, 150}}) {
    SCOPED_TRACE(c.component);
    Polyhedron mesh;
    lvx::testing::buildMesh(mesh, lists);
    KVT::VertexTrackMap trackOf;
    KVT::Tracks kept = tracks;
    SurfaceFilterOptions options;
    options.component = c.component;
    const auto printed =
        lvx::testing::capture([&] { filterSurface(mesh, trackOf, kept, options); });
    EXPECT_EQ(mesh.size_of_vertices(), c.vertices);
    EXPECT_EQ(kept.size(), c.tracks);
    EXPECT_EQ(printed.out.find("Filtering large triangles"), std::string::npos);
    EXPECT_NE(
        printed.out.find("Euler characteristic is: " + std::string(c.vertices == 100 ? "1" : "2")),
        std::string::npos)
        << printed.out;
    for (const KVT::Track& t : kept) EXPECT_EQ(t.accuracy, 0.2f);
  }
  // An empty mesh keeps no track.
  Polyhedron empty;
  KVT::VertexTrackMap none;
  KVT::Tracks all = tracks;
  lvx::testing::capture([&] { filterSurface(empty, none, all, SurfaceFilterOptions()); });
  EXPECT_TRUE(all.empty());
}

// The surface of a dense cloud passes through many of its points: their accuracy intervals cross
// it at a vertex or along an edge, and they stay.
TEST(SurfaceFiltering, TracksOnTheSurfaceStayWhereTheirIntervalCrossesAVertexOrAnEdge) {
  const lvx::testing::MeshLists lists = lvx::testing::gridMesh(
      30, [](double x, double y) { return 0.05 * std::sin(7 * x) + 0.03 * std::cos(9 * y); }, 0,
      0.1);
  KVT::Tracks tracks;
  const auto add = [&](const std::array<double, 3>& p) {
    KVT::Track t;
    t.position = {p[0], p[1], p[2]};
    t.normal = {0.28734789f, -0.19156526f, 0.95847578f};
    t.accuracy = 0.001f;
    tracks.push_back(t);
  };
  // Inner vertices and midpoints of inner edges: a rounded interval through the border of the mesh
  // may pass just outside it.
  const auto inner = [](const std::array<double, 3>& p) {
    return p[0] > 0.05 && p[0] < 2.85 && p[1] > 0.05 && p[1] < 2.85;
  };
  for (const auto& p : lists.points)
    if (inner(p)) add(p);
  for (const auto& t : lists.triangles)
    for (int k = 0; k < 3; ++k) {
      const auto& a = lists.points[std::size_t(t[k])];
      const auto& b = lists.points[std::size_t(t[(k + 1) % 3])];
      if (inner(a) || inner(b)) add({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2});
    }
  Polyhedron mesh;
  lvx::testing::buildMesh(mesh, lists);
  KVT::VertexTrackMap trackOf;
  KVT::Tracks kept = tracks;
  SurfaceFilterOptions options;
  options.component = 0;
  lvx::testing::capture([&] { filterSurface(mesh, trackOf, kept, options); });
  EXPECT_EQ(kept.size(), tracks.size());
}

}  // namespace
