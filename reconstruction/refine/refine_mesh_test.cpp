#include "reconstruction/refine/refine_mesh.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <vector>

#include "core/child_process.h"
#include "core/gpu_context.h"
#include "core/tool_launcher.h"
#include "reconstruction/refine/refine_testing.h"
#include "testing/container.h"
#include "testing/scattered_heap.h"
#include "testing/software_gl.h"

namespace lvx::reconstruction {
namespace {

namespace fs = std::filesystem;
using RefineMeshAPI::Polyhedron;

struct ToolRun {
  int code = 0;
  std::string out;
  std::string err;
};

ToolRun runRefineMesh(const std::vector<std::string>& arguments, const fs::path& folder) {
  std::vector<std::string> all{"RefineMesh"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  ToolRun run;
  const testing::Printed printed = testing::capture([&] {
    run.code =
        KVT::runToolInProcess(RefineMeshAPI::RefineMesh, all, folder, {}, false, true, false);
  });
  run.out = printed.out;
  run.err = printed.err;
  return run;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RefineMeshTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = testing::writeScene(testing::SceneSurface::kHeightfield, 320, 240, 4).release();
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }
  // The start mesh: the surface displaced by 3 pixels at low frequency.
  void writeStart(const fs::path& path) {
    const double a = 3 * scene_->sampling;
    Polyhedron mesh = testing::displacedSurface(*scene_->scene, 33, 0.8, [&](double x, double y) {
      return a * std::sin(2 * x + 1) * std::cos(y);
    });
    testing::Quiet quiet;
    ASSERT_TRUE(KVT::savePolyhedron(mesh, path, true, true));
  }
  // The scene's views, pairs and photos beside a start mesh, in a folder of the test's own.
  void prepareFolder(const fs::path& folder) {
    for (const char* name : {"views.bin", "pairs.txt"})
      fs::copy_file(scene_->folder / name, folder / name);
    fs::create_directory_symlink(scene_->folder / "photos", folder / "photos");
    writeStart(folder / "global.kvt");
  }
  static testing::SceneOnDisk* scene_;
};

testing::SceneOnDisk* RefineMeshTool::scene_ = nullptr;

TEST_F(RefineMeshTool, WritesEveryLevelAndBringsTheMeshToTheSurface) {
  ASSERT_TRUE(scene_);
  const fs::path folder = scene_->folder.path();
  writeStart(folder / "global.kvt");
  Polyhedron start;
  {
    testing::Quiet quiet;
    ASSERT_TRUE(KVT::loadPolyhedron(start, folder / "global.kvt"));
  }
  const ToolRun run = runRefineMesh({"global.kvt", "views.bin", "refined.kvt", "--pairs",
                                     "pairs.txt", "--no_visibility", "--iteration", "5"},
                                    folder);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(count(run.out, "progress=100%"), 3u) << run.out;
  for (const char* level : {"refined_2.kvt", "refined_1.kvt", "refined_0.kvt"})
    EXPECT_TRUE(fs::exists(folder / level)) << level;
  EXPECT_NE(run.out.find(" seconds"), std::string::npos);
  Polyhedron refined;
  {
    testing::Quiet quiet;
    ASSERT_TRUE(KVT::loadPolyhedron(refined, folder / "refined_0.kvt"));
  }
  const double before = testing::rmsToSurface(*scene_->scene, start);
  const double after = testing::rmsToSurface(*scene_->scene, refined);
  EXPECT_LT(after, 0.4 * before);
}

// The same start mesh and photos give the same refined mesh, byte for byte, whatever the thread
// count and wherever the mesh's records happen to be allocated.
TEST_F(RefineMeshTool, TheSameInputGivesTheSameMeshOnAnyThreadCount) {
  ASSERT_TRUE(scene_);
  testing::TempDir work;
  prepareFolder(work.path());
  std::string first;
  unsigned seed = 0;
  for (const char* threads : {"1", "4", "4"}) {
    SCOPED_TRACE(threads);
    const testing::ScatteredHeap scattered(++seed);
    const ToolRun run = runRefineMesh({"--no_visibility", "-m", "1", "-M", "2", "--iteration", "2",
                                       "--subdivide", "2", "--omp", threads},
                                      work.path());
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const std::string refined = testing::readContainer(work / "refined_1.kvt", "");
    ASSERT_FALSE(refined.empty());
    if (first.empty()) first = refined;
    EXPECT_TRUE(refined == first) << "the refined meshes differ";
  }
}

// Values refused or files missing end with exit code 1 and write no level file.
TEST_F(RefineMeshTool, BadInputFailsAndWritesNothing) {
  ASSERT_TRUE(scene_);
  testing::TempDir work;
  prepareFolder(work.path());
  struct Case {
    std::vector<std::string> arguments;
    const char* message;  // on the error stream, or on the standard output for the parser's
  } cases[] = {
      {{"--no_visibility", "--min_mipmap", "-1"}, "Error: min_mipmap"},
      {{"--no_visibility", "--max_mipmap", "-2"}, "Error: max_mipmap"},
      // No level between them: nothing would be refined or written.
      {{"--no_visibility", "--min_mipmap", "2", "--max_mipmap", "1"},
       "Error: min_mipmap must not exceed max_mipmap"},
      {{"--no_visibility", "--min_mipmap", "3"}, "Error: min_mipmap must not exceed max_mipmap"},
      {{"--no_visibility", "--smooth", "0"}, "Error: smooth"},
      {{"--no_visibility", "--omp", "0"}, "Error: omp"},
      {{"--no_visibility", "--sampling", "-1"}, "Error: sampling"},
      {{"--no_visibility", "--memory", "18446744073709551615"}, "Error: memory"},
      {{"--no_visibility", "--bbox", "no_such_box.txt"},
       "Failed to read ROI from \"no_such_box.txt\""},
      {{"--no_visibility", "--iteration", "x"}, "iteration"},
      {{"--no_visibility", "--help", "--window", "x"}, "window"},
      {{"--no_visibility", "missing.kvt"}, "missing.kvt"},
      {{"--no_visibility", "--pairs", "missing.txt"}, "missing.txt"},
      {{"--visib", "missing_visib.kvt"}, "missing_visib.kvt"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runRefineMesh(c.arguments, work.path());
    EXPECT_EQ(run.code, 1) << c.message;
    EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(fs::exists(work / "refined_2.kvt")) << c.message;
    // The stage given the same values as options refuses a value with the same line, before it
    // reads anything.
    if (std::string(c.message).rfind("Error: ", 0) != 0) continue;
    std::vector<std::string> words = {"RefineMesh"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    KVT::ArgumentVector argv;
    argv.assign(words);
    RefineMeshAPI::RefineMeshStage::Options o;
    ASSERT_FALSE(testing::capture([&] {
                   return RefineMeshAPI::RefineMeshStage::optionTable()
                       .parse(argv.argc(), argv.argv(), o)
                       .has_value();
                 }).ok);
    int code = -1;
    const testing::Printed typed =
        testing::capture([&] { code = RefineMeshAPI::RefineMeshStage::run(o); });
    EXPECT_EQ(code, 1) << c.message;
    EXPECT_EQ(typed.err, run.err) << c.message;
    EXPECT_EQ(typed.out, "") << c.message;
  }
  // A photo that cannot be read fails the run.
  fs::remove(work / "photos");
  const ToolRun run = runRefineMesh({"--no_visibility", "--iteration", "1"}, work.path());
  EXPECT_EQ(run.code, 1);
  EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
}

// While it lives, every upload of a buffer the GPU redraws (the refinement's moving facets) leaves
// an OpenGL error behind, as a driver that runs out of memory would.
class FailingDynamicUploads {
 public:
  FailingDynamicUploads() : saved_(epoxy_glBufferData) {
    real_ = saved_;
    epoxy_glBufferData = upload;
  }
  ~FailingDynamicUploads() { epoxy_glBufferData = saved_; }
  FailingDynamicUploads(const FailingDynamicUploads&) = delete;
  FailingDynamicUploads& operator=(const FailingDynamicUploads&) = delete;

 private:
  static void GLAPIENTRY upload(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    real_(target, size, data, usage);
    // The library's first call resolves the real function over this one.
    epoxy_glBufferData = upload;
    if (usage == GL_DYNAMIC_DRAW) glEnable(GL_INVALID_ENUM);
  }
  static inline PFNGLBUFFERDATAPROC real_ = nullptr;
  PFNGLBUFFERDATAPROC saved_;
};

// A GL failure while the surface evolution computes its photo-consistency force is printed and
// fails the run, as the other GL failures do, instead of leaving a mesh that was only smoothed.
TEST_F(RefineMeshTool, AGLFailureInTheSurfaceEvolutionFailsTheRun) {
  ASSERT_TRUE(scene_);
  testing::TempDir work;
  prepareFolder(work.path());
  ToolRun run;
  {
    const FailingDynamicUploads failing;
    run = runRefineMesh({"--no_visibility", "-m", "1", "-M", "1", "--iteration", "1"}, work.path());
  }
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_NE(run.err.find("Error: The photo-consistency force could not be computed"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(work / "refined_1.kvt"));
  EXPECT_FALSE(KVT::GPUContext::instance().isInitialized());
  // Without the failure the same run refines and writes its level.
  run = runRefineMesh({"--no_visibility", "-m", "1", "-M", "1", "--iteration", "1"}, work.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::exists(work / "refined_1.kvt"));
}

TEST_F(RefineMeshTool, EarlyEndsAndEmptyOutput) {
  ASSERT_TRUE(scene_);
  testing::TempDir work;
  prepareFolder(work.path());
  {
    const ToolRun run = runRefineMesh({"--help"}, work.path());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.find("Refines"), std::string::npos);
  }
  {
    const ToolRun run = runRefineMesh(
        {"--no_visibility", "-o", "", "-m", "1", "-M", "1", "--iteration", "1"}, work.path());
    EXPECT_EQ(run.code, 0) << run.err;
  }
  {
    const ToolRun run =
        runRefineMesh({"--no_visibility", "-m", "1", "-M", "1", "--iteration", "1"}, work.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(work / "refined_1.kvt"));
  }
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(work.path()))
    files += entry.path().filename().string().rfind("refined", 0) == 0;
  EXPECT_EQ(files, 1u);
}

using Block = testing::StandingBlock;

// The block standing on the ground around it as one surface: its top, its walls and the ground
// out to `margin` around it, each a grid of squares `spacing` apart, joined where they meet.
Polyhedron blockOnGround(const Block& block, double margin, double spacing) {
  using Corner = std::array<double, 3>;
  testing::MeshLists lists;
  std::map<std::array<long long, 3>, int> number;
  const auto vertex = [&](const Corner& p) {
    const std::array<long long, 3> key = {std::llround(p[0] * 1e6), std::llround(p[1] * 1e6),
                                          std::llround(p[2] * 1e6)};
    const auto [at, added] = number.insert({key, int(lists.points.size())});
    if (added) lists.points.push_back(p);
    return at->second;
  };
  // The squares of a face from its corner `o` along u and v; u x v points out of the solid.
  const auto face = [&](const Corner& o, const Corner& u, const Corner& v, bool ground) {
    const auto cells = [&](const Corner& w) {
      return std::max(
          1, int(std::lround(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) / spacing)));
    };
    const int nu = cells(u), nv = cells(v);
    const auto at = [&](int i, int j) {
      Corner p;
      for (size_t k = 0; k < 3; ++k) p[k] = o[k] + u[k] * i / nu + v[k] * j / nv;
      return p;
    };
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nu; ++i) {
        const Corner low = at(i, j), high = at(i + 1, j + 1);
        const double x = (low[0] + high[0]) / 2, y = (low[1] + high[1]) / 2;
        if (ground && std::abs(x) < block.hx && std::abs(y) < block.hy) continue;
        const int a = vertex(at(i, j)), b = vertex(at(i + 1, j)), c = vertex(at(i + 1, j + 1)),
                  d = vertex(at(i, j + 1));
        lists.triangles.push_back({a, b, c});
        lists.triangles.push_back({a, c, d});
      }
  };
  const double hx = block.hx, hy = block.hy, top = block.top;
  face({-hx, -hy, top}, {2 * hx, 0, 0}, {0, 2 * hy, 0}, false);
  face({-hx, -hy, 0}, {2 * hx, 0, 0}, {0, 0, top}, false);
  face({hx, hy, 0}, {-2 * hx, 0, 0}, {0, 0, top}, false);
  face({-hx, hy, 0}, {0, -2 * hy, 0}, {0, 0, top}, false);
  face({hx, -hy, 0}, {0, 2 * hy, 0}, {0, 0, top}, false);
  face({-hx - margin, -hy - margin, 0}, {2 * (hx + margin), 0, 0}, {0, 2 * (hy + margin), 0}, true);
  Polyhedron mesh;
  testing::buildMesh(mesh, lists);
  return mesh;
}

// Distance from p to the block's top and walls and to the ground around it.
double distanceToBlockOnGround(const Block& block, const RefineMeshAPI::Point& p) {
  const double x = std::abs(p.x()), y = std::abs(p.y()), z = p.z();
  const double outX = std::max(x - block.hx, 0.0), outY = std::max(y - block.hy, 0.0);
  double solid;
  if (outX > 0 || outY > 0 || z > block.top || z < 0)
    solid = std::hypot(std::hypot(outX, outY), std::max({z - block.top, -z, 0.0}));
  else
    solid = std::min({block.hx - x, block.hy - y, block.top - z});
  const double rim = outX > 0 || outY > 0 ? 0.0 : std::min(block.hx - x, block.hy - y);
  return std::min(solid, std::hypot(rim, z));
}

// Started on the true surface, refinement keeps the edges of a block and the corners at its foot
// where the photos show them: the smoothing must not round them off, nor thin a pillar, by itself.
TEST(RefineMeshBlock, KeepsTheEdgesAndCornersThePhotosShow) {
  const struct Case {
    const char* name;
    testing::SceneSurface surface;
  } cases[] = {
      {"box", testing::SceneSurface::kBox},
      {"pillar", testing::SceneSurface::kPillar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Block block = *testing::standingBlock(c.surface);
    const auto scene = testing::writeScene(c.surface, 320, 240, 6);
    ASSERT_TRUE(scene);
    testing::TempDir work;
    for (const char* name : {"views.bin", "pairs.txt"})
      fs::copy_file(scene->folder / name, work / name);
    fs::create_directory_symlink(scene->folder / "photos", work / "photos");
    {
      testing::Quiet quiet;
      ASSERT_TRUE(
          KVT::savePolyhedron(blockOnGround(block, 0.3, 0.03), work / "global.kvt", true, true));
    }
    const ToolRun run = runRefineMesh({"--no_visibility"}, work.path());
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    Polyhedron refined;
    {
      testing::Quiet quiet;
      ASSERT_TRUE(KVT::loadPolyhedron(refined, work / "refined_0.kvt"));
    }
    std::vector<double> pixels;
    for (auto v = refined.vertices_begin(); v != refined.vertices_end(); ++v)
      pixels.push_back(distanceToBlockOnGround(block, v->point()) / scene->sampling);
    std::sort(pixels.begin(), pixels.end());
    const double median = pixels[pixels.size() / 2], worst = pixels[pixels.size() * 99 / 100];
    std::printf("%s: distance to the true surface in pixels: median %.2f, 99th percentile %.2f\n",
                c.name, median, worst);
    EXPECT_LT(median, 0.5);
    EXPECT_LT(worst, 2.0);
  }
}

}  // namespace
}  // namespace lvx::reconstruction
