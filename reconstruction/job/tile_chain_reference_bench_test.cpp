// The chain benchmark refuses what it cannot run, a set or a kept reference run, before it makes
// anything: the keep folder stays as it was, so that the same command can run again once mended.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/views.h"
#include "testing/measured_run.h"
#include "testing/surveyed_view.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A set of two photos: the benchmark lists them and reads K before anything else.
fs::path makeSet(const fs::path& folder) {
  fs::create_directories(folder / "images");
  lvx::testing::writeFile(folder / "images" / "0000.jpg", "");
  lvx::testing::writeFile(folder / "images" / "0001.jpg", "");
  lvx::testing::writeFile(folder / "images" / "K.txt", "1000 0 500\n0 1000 400\n0 0 1\n");
  return folder;
}

// A kept run of a set in `folder`: the reference's outputs (empty), its dense matching's log at
// the resolution level, and the views it was given, of `photos`.
void makeKeptRun(const fs::path& folder, int level, const std::vector<fs::path>& photos) {
  fs::create_directories(folder / "reference");
  for (const char* name : {"dense.ply", "mesh.ply", "refined.ply", "textured.ply"})
    lvx::testing::writeFile(folder / "reference" / name, "");
  lvx::testing::writeFile(folder / "DensifyPointCloud.log",
                          "12:00:00 [App     ] Command line: DensifyPointCloud -w ws -i "
                          "scene.mvs --resolution-level " +
                              std::to_string(level) + " --max-threads 16 -v 0\n");
  KVT::Views views;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    lvx::testing::SurveyedCamera camera;
    camera.photo = photos[i].filename();
    camera.K = {{{1000, 0, 500}, {0, 1000, 400}, {0, 0, 1}}};
    camera.R = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    camera.C = {double(i), 0, 0};
    camera.width = 1000, camera.height = 800;
    KVT::View view = lvx::testing::surveyedView(int(i), camera);
    view.source.sourcePhotoPath = photos[i];
    views.insert(view);
  }
  ASSERT_TRUE(views.save(folder / "views.bin"));
}

TEST(TileChainReferenceBench, RefusesBeforeMakingAnything) {
  struct Case {
    const char* what;
    // Makes the fixture in the folder; gives the arguments after the program's name.
    std::function<std::vector<std::string>(const fs::path&)> arrange;
    const char* said;
  };
  const Case cases[] = {
      {"a set named, not a path",
       [](const fs::path&) { return std::vector<std::string>{"no-such-set-of-photos"}; },
       "holds fewer than two photos"},
      {"a reference folder holding no kept run",
       [](const fs::path& dir) {
         makeSet(dir / "set");
         fs::create_directories(dir / "kept");
         return std::vector<std::string>{"--reference", (dir / "kept").string(),
                                         (dir / "set").string()};
       },
       "holds no whole reference run of set"},
      {"a kept run at another image level",
       [](const fs::path& dir) {
         const fs::path set = makeSet(dir / "set");
         makeKeptRun(dir / "kept" / "set", 2,
                     {set / "images" / "0000.jpg", set / "images" / "0001.jpg"});
         return std::vector<std::string>{"--level", "1", "--reference", (dir / "kept").string(),
                                         set.string()};
       },
       "ran at image level 2, this run is at level 1"},
      {"a kept run of other photos",
       [](const fs::path& dir) {
         const fs::path set = makeSet(dir / "set");
         const fs::path other = makeSet(dir / "other");
         makeKeptRun(dir / "kept" / "set", 1,
                     {set / "images" / "0000.jpg", other / "images" / "0001.jpg"});
         return std::vector<std::string>{"--reference", (dir / "kept" / "set").string(),
                                         set.string()};
       },
       "which is not a photo of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const lvx::testing::TempDir dir;
    std::vector<std::string> arguments = {TILE_CHAIN_REFERENCE_BENCH, "--keep",
                                          (dir / "keep").string()};
    const std::vector<std::string> rest = c.arrange(dir.path());
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    const lvx::testing::MeasuredRun run =
        lvx::testing::runMeasured(arguments, dir.path(), dir / "bench.log");
    const std::string said = lvx::testing::readFile(dir / "bench.log");
    EXPECT_EQ(run.exitCode, 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "keep")) << said;
  }
}

}  // namespace
