#include "reconstruction/dense/globalmesh/global_mesh.h"
#include "reconstruction/dense/globalmesh/global_mesh_testing.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/tool_launcher.h"
#include "data/tracks.h"
#include "data/views.h"
#include "reconstruction/dense/globalmesh/globalmesh_triangulation.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scattered_heap.h"
#include "testing/temp_dir.h"

namespace {

// A camera at `c` looking at `target`: K [R | -R C] with the given focal on a 400 x 400 image;
// upright, its image rows run down the world's z.
KVT::View lookingAt(int id, const KVT::Vec3& c, const KVT::Vec3& target, double focal,
                    bool upright = false) {
  const auto normalized = [](KVT::Vec3 v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return KVT::Vec3{v[0] / n, v[1] / n, v[2] / n};
  };
  const auto cross = [](const KVT::Vec3& a, const KVT::Vec3& b) {
    return KVT::Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                     a[0] * b[1] - a[1] * b[0]};
  };
  const KVT::Vec3 z = normalized({target[0] - c[0], target[1] - c[1], target[2] - c[2]});
  const KVT::Vec3 side = std::abs(z[2]) < 0.9 ? KVT::Vec3{0, 0, 1} : KVT::Vec3{1, 0, 0};
  const KVT::Vec3 x = normalized(upright ? cross(z, side) : cross(side, z));
  const KVT::Vec3 y = cross(z, x);
  const KVT::Matrix_3 r =
      KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  const KVT::Matrix_3 m = KVT::Matrix_3::fromRows(focal, 0, 200, 0, focal, 200, 0, 0, 1) * r;
  const KVT::Vec3 t = m * c;
  KVT::View v;
  v.id = id;
  v.imageName = "photo.jpg";
  v.imageRectangle = KVT::Box2i(0, 0, 399, 399);
  v.nearDepth = 1;
  v.farDepth = 100;
  v.setProjection(KVT::Affine_3(m, {-t[0], -t[1], -t[2]}));
  return v;
}

KVT::View lookingAtOrigin(int id, const KVT::Vec3& c) { return lookingAt(id, c, {0, 0, 0}, 500); }

// Writes the views and the dense cloud as GlobalMesh reads them from `dir`.
void saveCloud(const KVT::Views& views, const KVT::Tracks& tracks,
               const std::filesystem::path& dir) {
  KVT::Tracks::SaveOptions options;
  options.accuracy = options.sampling = options.normals = options.visibility = true;
  options.binary = true;
  const auto saved = lvx::testing::capture(
      [&] { return views.save(dir / "views.bin") && tracks.save(dir / "dense.kvt", options); });
  ASSERT_TRUE(saved.ok) << saved.err;
}

// Runs GlobalMesh on the cloud in `dir` and loads the mesh it wrote.
void runToMesh(const std::vector<std::string>& arguments, const std::filesystem::path& dir,
               GlobalMeshAPI::Polyhedron& mesh) {
  const lvx::testing::GlobalMeshRun run = lvx::testing::runGlobalMesh(arguments, dir);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(
      lvx::testing::capture([&] { return KVT::loadPolyhedron(mesh, dir / "global.kvt"); }).ok);
}

// A sphere of radius 2 sampled by 3000 tracks, seen by the 12 cameras in front of each point;
// `offset` moves track i along its normal by that many accuracies; tracks within `hole` (radians)
// of the +z pole are left out.
void writeSphere(const std::filesystem::path& dir, float accuracy = 0.005f,
                 const std::function<double(int)>& offset = {}, double hole = 0) {
  KVT::Views views;
  const double golden = M_PI * (3 - std::sqrt(5.0));
  const auto spiral = [&](int i, int n) {
    const double z = 1 - 2 * (i + 0.5) / n;
    const double rho = std::sqrt(1 - z * z);
    return KVT::Vec3{rho * std::cos(golden * i), rho * std::sin(golden * i), z};
  };
  for (int c = 0; c < 12; ++c) {
    const KVT::Vec3 d = spiral(c, 12);
    views.insert(lookingAtOrigin(c, {6 * d[0], 6 * d[1], 6 * d[2]}));
  }
  KVT::Tracks tracks;
  for (int i = 0; i < 3000; ++i) {
    const KVT::Vec3 n = spiral(i, 3000);
    if (std::acos(n[2]) < hole) continue;
    KVT::Track t;
    const double r = 2 + (offset ? offset(i) * accuracy : 0);
    t.position = {r * n[0], r * n[1], r * n[2]};
    t.normal = {float(n[0]), float(n[1]), float(n[2])};
    t.accuracy = accuracy;
    t.sampling = 0.07f;
    for (const KVT::View& v : views) {
      double facing = 0;
      for (int k = 0; k < 3; ++k) facing += (v.camera.center[k] - t.position[k]) * n[k];
      if (facing > 1) t.visibility.push_back(v.id);
    }
    tracks.push_back(t);
  }
  saveCloud(views, tracks, dir);
}

TEST(GlobalMeshTool, ReconstructsAClosedSphereAndItsVisibilityCloud) {
  lvx::testing::TempDir dir;
  writeSphere(dir.path());
  const lvx::testing::GlobalMeshRun run = lvx::testing::runGlobalMesh({"--omp", "2"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Euler characteristic is: 2"), std::string::npos) << run.out;
  GlobalMeshAPI::Polyhedron mesh;
  ASSERT_TRUE(
      lvx::testing::capture([&] { return KVT::loadPolyhedron(mesh, dir / "global.kvt"); }).ok);
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_GT(mesh.size_of_vertices(), 2900u);
  for (auto v = mesh.vertices_begin(); v != mesh.vertices_end(); ++v)
    EXPECT_EQ(v->accuracy, 0.005f);
  KVT::Tracks visib;
  ASSERT_TRUE(lvx::testing::capture([&] { return visib.load(dir / "visib.kvt"); }).ok);
  EXPECT_GT(visib.size(), 2900u) << "the surface passes through the points";
  for (const KVT::Track& t : visib) EXPECT_EQ(t.accuracy, 0.01f);
}

// A dense cloud is noisy: the surface passes through some of its points and the visibility cloud
// keeps those whose accuracy interval meets it. Here four fifths of the points lie within half an
// accuracy of the sphere and the others four accuracies off it, outwards and inwards in turn.
TEST(GlobalMeshTool, TheVisibilityCloudKeepsThePointsWithinTheirAccuracyOfTheSurface) {
  lvx::testing::TempDir dir;
  const float accuracy = 0.05f;
  writeSphere(dir.path(), accuracy, [](int i) {
    if (i % 5 == 0) return i % 10 == 0 ? 4.0 : -4.0;
    return double((i * 7919) % 101) / 100 - 0.5;
  });
  const lvx::testing::GlobalMeshRun run = lvx::testing::runGlobalMesh({"--omp", "2"}, dir.path());
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  KVT::Tracks visib;
  ASSERT_TRUE(lvx::testing::capture([&] { return visib.load(dir / "visib.kvt"); }).ok);
  std::size_t near = 0, off = 0;
  for (const KVT::Track& t : visib) {
    const double r = std::sqrt(t.position[0] * t.position[0] + t.position[1] * t.position[1] +
                               t.position[2] * t.position[2]);
    ++(std::abs(r - 2) < accuracy ? near : off);
  }
  // Measured: 2399 of the 2400 near points kept, 42 of the 600 off it (all outwards).
  EXPECT_GE(near, 2376u);
  EXPECT_LE(off, 60u);
}

// The same cloud gives the same files, byte for byte, whatever the thread count and wherever the
// triangulation's cells happen to be allocated.
// A hole in the cloud 30 sampling distances wide (where the photos matched nothing) stays a hole
// under the default spacing of 20, though the facets that would close it lie along the points'
// normals; a closed tile (spacing 0) fills it.
TEST(GlobalMeshTool, AHoleWiderThanTheSpacingStaysOpenUnlessTheTileIsClosed) {
  lvx::testing::TempDir dir;
  // 0.53 radians of radius 2 about the pole: 2.1 across, 30 times the sampling of 0.07.
  writeSphere(dir.path(), 0.005f, {}, 0.53);
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "default spacing");
    std::vector<std::string> arguments = {"--omp", "2"};
    if (closed) arguments.insert(arguments.end(), {"--spacing", "0"});
    GlobalMeshAPI::Polyhedron mesh;
    ASSERT_NO_FATAL_FAILURE(runToMesh(arguments, dir.path(), mesh));
    // Facets over the hole: their centre lies inside its cone.
    std::size_t over = 0;
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
      const auto h = f->halfedge();
      const auto c = CGAL::centroid(h->vertex()->point(), h->next()->vertex()->point(),
                                    h->next()->next()->vertex()->point());
      const double r = std::sqrt(c.x() * c.x() + c.y() * c.y() + c.z() * c.z());
      over += std::acos(c.z() / r) < 0.4;
    }
    EXPECT_EQ(mesh.is_closed(), closed);
    if (closed) {
      EXPECT_GT(over, 0u);
    } else {
      EXPECT_EQ(over, 0u);
    }
  }
}

// Two towers 6 high on a wall 3 high, their fronts in the plane y = 0 and their outer sides 2
// deep, sampled every 0.1 and seen by four cameras in front, below the towers' tops: between the
// towers above the wall the photos see open sky. Tracks see the cameras their face turns to.
void writeTowers(const std::filesystem::path& dir) {
  KVT::Views views;
  for (int c = 0; c < 4; ++c)
    views.insert(lookingAt(c, {-6.0 + 4 * c, -10, 2}, {0, 0, 3}, 250, true));
  KVT::Tracks tracks;
  const auto face = [&](KVT::Vec3 corner, KVT::Vec3 across, KVT::Vec3 up,
                        std::array<float, 3> normal) {
    const auto length = [](const KVT::Vec3& v) {
      return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    };
    const int n = int(std::lround(length(across) / 0.1)), m = int(std::lround(length(up) / 0.1));
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= m; ++j) {
        KVT::Track t;
        for (int k = 0; k < 3; ++k) t.position[k] = corner[k] + across[k] * i / n + up[k] * j / m;
        t.normal = normal;
        t.accuracy = 0.01f;
        t.sampling = 0.1f;
        for (const KVT::View& v : views) {
          double facing = 0;
          for (int k = 0; k < 3; ++k) facing += (v.camera.center[k] - t.position[k]) * normal[k];
          if (facing > 0 && v.isVisible(t.position)) t.visibility.push_back(v.id);
        }
        tracks.push_back(t);
      }
  };
  face({-3, 0, 0}, {1.95, 0, 0}, {0, 0, 6}, {0, -1, 0});
  face({-1, 0, 0}, {2, 0, 0}, {0, 0, 3}, {0, -1, 0});
  face({1.05, 0, 0}, {1.95, 0, 0}, {0, 0, 6}, {0, -1, 0});
  face({-3, 0.1, 0}, {0, 1.9, 0}, {0, 0, 6}, {-1, 0, 0});
  face({3, 0.1, 0}, {0, 1.9, 0}, {0, 0, 6}, {1, 0, 0});
  saveCloud(views, tracks, dir);
}

// No line of sight passes between the towers (each ends at a point), yet the photos see through
// the gap: no surface may close it, and the fronts the photos saw stay whole.
TEST(GlobalMeshTool, NoSurfaceSpansTheOpenSkyBetweenTwoTowers) {
  lvx::testing::TempDir dir;
  writeTowers(dir.path());
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "default spacing");
    // A tile's region around the towers, the cameras outside it.
    std::vector<std::string> arguments = {"--omp", "2", "--bbox", "-6 -4 -1 6 4 9"};
    if (closed) arguments.insert(arguments.end(), {"--spacing", "0"});
    GlobalMeshAPI::Polyhedron mesh;
    ASSERT_NO_FATAL_FAILURE(runToMesh(arguments, dir.path(), mesh));
    double inGap = 0;  // area of the facets between the towers above the wall
    double front = 0;  // area of the facets on the fronts, facing the cameras
    for (auto f = mesh.facets_begin(); f != mesh.facets_end(); ++f) {
      const auto h = f->halfedge();
      const auto& a = h->vertex()->point();
      const auto& b = h->next()->vertex()->point();
      const auto& c = h->next()->next()->vertex()->point();
      const auto centre = CGAL::centroid(a, b, c);
      const auto normal = CGAL::cross_product(b - a, c - a);
      const double area = std::sqrt(normal.squared_length()) / 2;
      if (std::abs(centre.x()) < 1.05 && centre.z() > 3) inGap += area;
      const bool onFront = std::abs(centre.y()) < 0.02 && std::abs(centre.x()) < 3 &&
                           (centre.z() < 3 || std::abs(centre.x()) > 1.05);
      if (onFront && normal.y() < -0.9 * 2 * area) front += area;
    }
    // Of its 6.3, the corners keep fillets a few sampling distances wide (measured: 0.23), where
    // the cells just behind the edges' points reach into the gap.
    EXPECT_LT(inGap, 0.05 * 6.3) << "facets close the gap between the towers";
    // Of the 29.4 the fronts have.
    EXPECT_GT(front, 0.95 * 29.4);
  }
}

TEST(GlobalMeshTool, TheSameCloudGivesTheSameFilesOnAnyThreadCount) {
  lvx::testing::TempDir dir;
  writeSphere(dir.path());
  std::vector<std::string> first;
  unsigned seed = 0;
  for (const char* threads : {"1", "4", "4"}) {
    SCOPED_TRACE(threads);
    const lvx::testing::ScatteredHeap scattered(++seed);
    const lvx::testing::GlobalMeshRun run =
        lvx::testing::runGlobalMesh({"--omp", threads}, dir.path());
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::vector<std::string> files = {lvx::testing::readContainer(dir / "global.kvt", ""),
                                            lvx::testing::readContainer(dir / "visib.kvt", "")};
    ASSERT_FALSE(files[0].empty());
    if (first.empty()) first = files;
    EXPECT_TRUE(files[0] == first[0]) << "the meshes differ";
    EXPECT_TRUE(files[1] == first[1]) << "the visibility clouds differ";
  }
}

// The stage runs on the thread count it is given and leaves the process's as it found it: every
// line it prints, on its thread, sees its own count.
TEST(GlobalMeshTool, EachRunHasItsOwnThreadCount) {
  lvx::testing::TempDir dir;
  writeSphere(dir.path());
  const int before = omp_get_max_threads();
  for (const int threads : {2, 3}) {
    SCOPED_TRACE(threads);
    GlobalMeshAPI::GlobalMeshStage::Options o;
    o.input = dir / "dense.kvt";
    o.views = dir / "views.bin";
    o.output = dir / "global.kvt";
    o.visib = dir / "visib.kvt";
    o.omp = threads;
    std::vector<int> seen;
    int code = -1;
    {
      const lvx::testing::WatchedStream watch(std::cout,
                                              [&] { seen.push_back(omp_get_max_threads()); });
      code = GlobalMeshAPI::GlobalMeshStage::run(o);
    }
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(seen.empty());
    for (const int count : seen) EXPECT_EQ(count, threads);
    EXPECT_EQ(omp_get_max_threads(), before);
  }
}

TEST(GlobalMeshTool, RefusesBadArgumentsAndWritesNothing) {
  lvx::testing::TempDir dir;
  writeSphere(dir.path());
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--ascii"}, "unrecognised option '--ascii'"},
      {{"dense.kvt", "views.bin", "global.kvt", "visib.kvt", "fifth"}, "too many positional"},
      {{"--visib", "visib.ply"}, "Bad file extension"},
      {{"--bbox", "missing.txt"}, "Failed to read ROI from \"missing.txt\""},
      {{"--bbox", "0 0 zero"}, "Failed to read ROI from \"0 0 zero\""},
      {{"missing.kvt"}, "missing.kvt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const lvx::testing::GlobalMeshRun run = lvx::testing::runGlobalMesh(c.arguments, dir.path());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "global.kvt"));
  }
  const lvx::testing::GlobalMeshRun help = lvx::testing::runGlobalMesh({"--help"}, dir.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.find("Allowed options"), std::string::npos);
}

}  // namespace
