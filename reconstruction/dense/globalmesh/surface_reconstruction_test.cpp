/*
 * Runs the whole surface reconstruction on synthetic spheres and checks properties of the mesh,
 * not exact facets. One helper builds the cameras and the tracks they see, and each test passes
 * them, sometimes altered, to reconstructSurface. The runs sit inside a capture because the
 * reconstruction reports progress on standard output. Full-sphere cases check closedness and the
 * Euler characteristic; the degenerate ones check that old output is cleared.
 */
#include "reconstruction/dense/globalmesh/surface_reconstruction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reconstruction/core/mesh_testing.h"
#include "testing/capture.h"

namespace {

using lvx::reconstruction::reconstructSurface;
using lvx::reconstruction::SurfaceReconstructionOptions;

// `count` points spread evenly over a sphere of radius r at the origin, each seen by the cameras
// in front of it; the cameras sit on a sphere of radius 3r.
struct SphereScene {
  KVT::Views views;
  KVT::Tracks tracks;
};

SphereScene sphere(int count, double r, int cameras) {
  SphereScene s;
  const double golden = M_PI * (3 - std::sqrt(5.0));
  const auto spiral = [&](int i, int n) {
    // Equal steps in height cut a sphere into bands of equal area, which makes the spread even.
    // The half step keeps points off the poles: n = 4 gives z = 0.75, 0.25, -0.25, -0.75.
    const double z = 1 - 2 * (i + 0.5) / n;
    const double rho = std::sqrt(1 - z * z);
    return std::array<double, 3>{rho * std::cos(golden * i), rho * std::sin(golden * i), z};
  };
  for (int c = 0; c < cameras; ++c) {
    KVT::View view;
    view.id = c;
    const auto d = spiral(c, cameras);
    view.camera.center = {3 * r * d[0], 3 * r * d[1], 3 * r * d[2]};
    s.views.insert(view);
  }
  for (int i = 0; i < count; ++i) {
    const auto n = spiral(i, count);
    KVT::Track t;
    t.position = {r * n[0], r * n[1], r * n[2]};
    t.normal = {float(n[0]), float(n[1]), float(n[2])};
    t.accuracy = float(0.002 * r);
    // Close to the point spacing at 20000 points, sqrt(4 pi / 20000) r = 0.025 r; it does not
    // follow `count`.
    t.sampling = float(0.025 * r);
    for (const KVT::View& v : s.views) {
      double facing = 0;
      for (int k = 0; k < 3; ++k) facing += (v.camera.center[k] - t.position[k]) * n[k];
      // With the camera at 3r the sum is 3r cos(angle) - r, so a view counts when cos(angle) >
      // 0.5, within 60 degrees of the normal. This stays clear of the horizon at cos(angle) = 1/3,
      // where lines of sight graze the sphere.
      if (facing > 0.5 * r) t.visibility.push_back(v.id);
    }
    s.tracks.push_back(t);
  }
  return s;
}

TEST(SurfaceReconstruction, SphereSeenFromAroundGivesAClosedSphere) {
  const SphereScene scene = sphere(20000, 2, 24);
  KVT::Region everywhere;
  everywhere.kind = KVT::Region::Full;
  GlobalMeshAPI::Polyhedron mesh;
  KVT::VertexTrackMap trackOf;
  SurfaceReconstructionOptions options;
  options.threads = 4;
  const auto printed = lvx::testing::capture(
      [&] { reconstructSurface(scene.views, scene.tracks, everywhere, options, mesh, trackOf); });
  EXPECT_NE(printed.out.find("were labeled as inside"), std::string::npos) << printed.out;
  ASSERT_TRUE(mesh.is_valid());
  EXPECT_TRUE(mesh.is_closed());
  // V - E + F, with two halfedges per edge: 2 for one sphere, 0 for a torus, 4 for two separate
  // spheres.
  EXPECT_EQ(
      int(mesh.size_of_vertices()) - int(mesh.size_of_halfedges() / 2) + int(mesh.size_of_facets()),
      2);
  double area = 0;
  for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
    const auto h = f->halfedge();
    area += std::sqrt(CGAL::squared_area(h->vertex()->point(), h->next()->vertex()->point(),
                                         h->next()->next()->vertex()->point()));
  }
  // The sphere of radius 2 has area 16 pi, about 50.27, so the tolerance is about 1.
  EXPECT_NEAR(area, 4 * M_PI * 4, 0.02 * 4 * M_PI * 4);
  EXPECT_EQ(trackOf.size(), mesh.size_of_vertices());
  // With the sizes equal, finding every vertex in the map shows that its keys are exactly the
  // mesh's vertices.
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    EXPECT_EQ(v->accuracy, scene.tracks[trackOf.at(&*v)].accuracy);
}

TEST(SurfaceReconstruction, TooFewTracksOrNoneInTheRegionGiveNothing) {
  const SphereScene scene = sphere(200, 1, 6);
  KVT::Region far;
  far.kind = KVT::Region::Box3D;
  far.cuboid = KVT::makeBox3(10, 10, 10, 11, 11, 11);
  KVT::Region everywhere;
  everywhere.kind = KVT::Region::Full;
  KVT::Tracks two(scene.tracks.begin(), scene.tracks.begin() + 2);
  using Case = std::pair<const KVT::Tracks*, const KVT::Region*>;
  for (const auto& [tracks, region] : {Case(&scene.tracks, &far), Case(&two, &everywhere)}) {
    GlobalMeshAPI::Polyhedron mesh;
    lvx::testing::buildMesh(mesh, lvx::testing::gridMesh(
                                      3, [](double, double) { return 0.0; }, 0));
    // Mesh and map start filled, so finding them empty proves that the early exit clears them.
    KVT::VertexTrackMap trackOf{{nullptr, 1}};
    lvx::testing::capture([&] {
      reconstructSurface(scene.views, *tracks, *region, SurfaceReconstructionOptions(), mesh,
                         trackOf);
    });
    EXPECT_TRUE(mesh.empty());
    EXPECT_TRUE(trackOf.empty());
  }
}

// Thirty tracks at one position have no spread around them (a zero local characteristic): the
// costs of their facets stay finite and the sphere comes out whole.
TEST(SurfaceReconstruction, CoincidentTracksKeepEveryCostFinite) {
  SphereScene scene = sphere(3000, 2, 12);
  // Tracks 3000 to 3029 join track 0 at its position.
  for (int i = 0; i < 30; ++i) scene.tracks.push_back(scene.tracks[0]);
  KVT::Region everywhere;
  everywhere.kind = KVT::Region::Full;
  GlobalMeshAPI::Polyhedron mesh;
  KVT::VertexTrackMap trackOf;
  lvx::testing::capture([&] {
    reconstructSurface(scene.views, scene.tracks, everywhere, SurfaceReconstructionOptions(), mesh,
                       trackOf);
  });
  ASSERT_TRUE(mesh.is_valid());
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_EQ(
      int(mesh.size_of_vertices()) - int(mesh.size_of_halfedges() / 2) + int(mesh.size_of_facets()),
      2);
  // The shared vertex is named by the last of its tracks.
  std::size_t last = 0;
  // Stays 0 if no mesh vertex lies at the shared position, which fails the check against 3029.
  for (const auto& [vertex, id] : trackOf)
    if (scene.tracks[id].position == scene.tracks[0].position) last = std::max(last, id);
  EXPECT_EQ(last, scene.tracks.size() - 1);
}

}  // namespace
