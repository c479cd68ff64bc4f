#include "reconstruction/refine/refine_mesh_driver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/gpu_context.h"
#include "core/gpu_context_internal.h"
#include "reconstruction/refine/refine_testing.h"
#include "testing/software_gl.h"

namespace lvx::reconstruction {
namespace {

namespace fs = std::filesystem;
using RefineMeshAPI::Polyhedron;

struct Refined {
  bool ok = false;
  std::string out, err;
};

Refined refine(RefineMeshArguments a) {
  Refined r;
  const testing::Printed printed = testing::capture([&] { return refineMesh(a); });
  r.ok = printed.ok;
  r.out = printed.out;
  r.err = printed.err;
  return r;
}

RefineMeshArguments arguments(const testing::SceneOnDisk& scene, Polyhedron& mesh) {
  RefineMeshArguments a;
  a.mesh = &mesh;
  a.outputMesh = &mesh;
  a.views = &scene.views;
  a.pairs = &scene.scene->pairs;
  a.noVisibility = true;
  a.omp = 4;
  return a;
}

// Ten steps and the final smoothing of one region at full resolution bring a surface displaced by
// three pixels at low frequency most of the way back; on the plane they never move it away.
TEST(RefineMeshDriver, TenStepsBringTheSurfaceBack) {
  for (const testing::SceneSurface surface :
       {testing::SceneSurface::kPlane, testing::SceneSurface::kHeightfield}) {
    const auto scene = testing::writeScene(surface, 320, 240, 4);
    ASSERT_TRUE(scene);
    const double a = 3 * scene->sampling;
    Polyhedron mesh = testing::displacedSurface(*scene->scene, 33, 0.8, [&](double x, double y) {
      return a * std::sin(2 * x + 1) * std::cos(y);
    });
    const double before = testing::rmsToSurface(*scene->scene, mesh);
    KVT::Region box;
    box.kind = KVT::Region::Box3D;
    box.cuboid = KVT::Box3(-2, -2, -1, 2, 2, 1);
    RefineMeshArguments args = arguments(*scene, mesh);
    args.region = &box;
    args.iteration = 10;
    args.minMipmap = args.maxMipmap = 0;
    const Refined r = refine(args);
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_NE(r.out.find("Evolving mesh.......... OK"), std::string::npos) << r.out;
    const double after = testing::rmsToSurface(*scene->scene, mesh);
    EXPECT_LT(after, 0.4 * before) << int(surface);
    EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  }
}

class RefineMeshDriverOnHeightfield : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = testing::writeScene(testing::SceneSurface::kHeightfield, 640, 480, 4).release();
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }
  Polyhedron start() const {
    const double a = 3 * scene_->sampling;
    return testing::displacedSurface(*scene_->scene, 33, 0.8, [&](double x, double y) {
      return a * std::sin(2 * x + 1) * std::cos(y);
    });
  }
  static testing::SceneOnDisk* scene_;
};

testing::SceneOnDisk* RefineMeshDriverOnHeightfield::scene_ = nullptr;

// A budget of 8 MB splits the region; the pieces refine as the whole does, away from the cuts.
TEST_F(RefineMeshDriverOnHeightfield, SplitRegionsAgreeWithTheWhole) {
  ASSERT_TRUE(scene_);
  Polyhedron whole = start(), split = start();
  // Without subdivision both runs keep the vertices in the same order.
  RefineMeshArguments a = arguments(*scene_, whole);
  a.iteration = 5;
  a.subdivide = 0;
  ASSERT_TRUE(refine(a).ok);
  RefineMeshArguments b = a;
  b.mesh = b.outputMesh = &split;
  b.memory = 8;
  const Refined r = refine(b);
  ASSERT_TRUE(r.ok) << r.out << r.err;
  EXPECT_NE(r.out.find("The job must be split to fit available GPU memory"), std::string::npos);
  EXPECT_NE(r.out.find("progress=50%"), std::string::npos);
  size_t close = 0, total = 0;
  auto v = whole.vertices_begin();
  for (auto w = split.vertices_begin(); w != split.vertices_end(); ++w, ++v, ++total)
    close += std::sqrt(CGAL::squared_distance(v->point(), w->point())) <= 0.5 * scene_->sampling;
  EXPECT_EQ(whole.size_of_vertices(), split.size_of_vertices());
  EXPECT_GE(close, total * 9 / 10) << close << " of " << total;
}

TEST_F(RefineMeshDriverOnHeightfield, FailuresReleaseTheGpuAndKeepTheMeshInItsFrame) {
  ASSERT_TRUE(scene_);
  const Polyhedron original = start();
  // Subdivision may have added vertices after the original ones; the shift into the centred
  // frame and back rounds.
  auto samePositions = [](const Polyhedron& before, const Polyhedron& after) {
    auto w = after.vertices_begin();
    for (auto v = before.vertices_begin(); v != before.vertices_end(); ++v, ++w)
      if (w == after.vertices_end() || CGAL::squared_distance(v->point(), w->point()) > 1e-24)
        return false;
    return true;
  };
  {
    // A region around the middle vertex of a coarse grid, whose facets fill the photos: it does
    // not fit 8 MB, and no split can make it smaller.
    Polyhedron mesh =
        testing::displacedSurface(*scene_->scene, 3, 0.8, [](double, double) { return 0.0; });
    const Polyhedron coarse = mesh;
    const auto& p = std::next(mesh.vertices_begin(), 4)->point();
    KVT::Region tiny;
    tiny.kind = KVT::Region::Box3D;
    tiny.cuboid = KVT::Box3(p.x() - 1e-6, p.y() - 1e-6, p.z() - 1e-6, p.x() + 1e-6, p.y() + 1e-6,
                            p.z() + 1e-6);
    RefineMeshArguments a = arguments(*scene_, mesh);
    a.region = &tiny;
    a.memory = 8;
    a.minMipmap = a.maxMipmap = 0;
    const Refined r = refine(a);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: Failed to split ROI"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(samePositions(coarse, mesh));
    EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  }
  {
    // A photo that cannot be read.
    testing::TempDir elsewhere;
    KVT::Views views = scene_->views;
    views[1].baseDirectory = elsewhere.path();
    Polyhedron mesh = original;
    RefineMeshArguments a = arguments(*scene_, mesh);
    a.views = &views;
    a.iteration = 1;
    a.outputPath = elsewhere / "refined.kvt";
    const Refined r = refine(a);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(samePositions(original, mesh));
    EXPECT_FALSE(fs::exists(elsewhere / "refined_2.kvt"));
    EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  }
}

TEST_F(RefineMeshDriverOnHeightfield, LevelsBudgetAndFiles) {
  ASSERT_TRUE(scene_);
  testing::TempDir folder;
  {
    // No level to run: refused as the command line refuses it, no file.
    Polyhedron mesh = start();
    RefineMeshArguments a = arguments(*scene_, mesh);
    a.minMipmap = 2;
    a.maxMipmap = 1;
    a.outputPath = folder / "refined.kvt";
    const Refined r = refine(a);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: min_mipmap must not exceed max_mipmap\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
  {
    // One level, its file only; a failing memory query assumes 1024 MB.
    KVT::setMemoryQueryOverride([](uint32_t&, uint32_t&) { return false; });
    Polyhedron mesh = start();
    RefineMeshArguments a = arguments(*scene_, mesh);
    a.minMipmap = a.maxMipmap = 1;
    a.iteration = 1;
    a.outputPath = folder / "refined.kvt";
    const Refined r = refine(a);
    KVT::setMemoryQueryOverride({});
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.out.find("Warning: cannot evaluate GPU memory. Assuming 1024 MB"),
              std::string::npos);
    EXPECT_NE(r.out.find("-> Selected GPU memory limit: 921 MB"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "refined_1.kvt"));
    EXPECT_FALSE(fs::exists(folder / "refined_0.kvt"));
  }
  {
    // Values the refinement cannot work with are refused before any work.
    Polyhedron mesh = start();
    RefineMeshArguments a = arguments(*scene_, mesh);
    a.smooth = 0;
    const Refined r = refine(a);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: "), std::string::npos);
  }
}

// Topology changes on a closed sphere give a closed valid mesh on the same vertices.
TEST_F(RefineMeshDriverOnHeightfield, TopologyChangesKeepAClosedSphereClosed) {
  ASSERT_TRUE(scene_);
  testing::MeshLists lists;
  lists.points = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  lists.triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                     {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (auto& p : lists.points)
    for (double& x : p) x *= 0.3;
  Polyhedron mesh;
  testing::buildMesh(mesh, lists);
  RefineMeshArguments a = arguments(*scene_, mesh);
  a.topology = true;
  a.iteration = 2;
  a.subdivide = 2;
  const Refined r = refine(a);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.out.find("Performing topology changes... OK") != std::string::npos, true);
  EXPECT_TRUE(mesh.is_valid());
  EXPECT_TRUE(mesh.is_closed());
  EXPECT_GT(mesh.size_of_vertices(), 6u);
}

}  // namespace
}  // namespace lvx::reconstruction
