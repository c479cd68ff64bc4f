// The tile pipeline with the program's own tools, and the worker program itself, on a small
// rendered scene: photos that are gone, and a worker killed in each stage of a tile.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/gpu_context.h"
#include "data/image_file.h"
#include "jobs/engine_process.h"
#include "jobs/feedback_queue.h"
#include "jobs/worker_run_testing.h"
#include "reconstruction/job/tile_production.h"
#include "reconstruction/job/tile_tools.h"
#include "reconstruction/job/tile_tools_testing.h"
#include "reconstruction/texture/model_rendering.h"
#include "reconstruction/texture/textured_rendering_testing.h"
#include "testing/capture.h"
#include "testing/container.h"
#include "testing/scoped_variable.h"
#include "testing/synthetic_scene.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;

class TileSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto folder = std::make_unique<lvx::testing::TempDir>();
    lvx::testing::SyntheticSceneOptions options;
    options.surface = lvx::testing::SceneSurface::kHeightfield;
    const std::optional<lvx::testing::SyntheticScene> scene =
        lvx::testing::renderSyntheticScene(options);
    KVT::GPUContext::instance().release();
    ASSERT_TRUE(scene);
    ASSERT_TRUE(lvx::testing::writeSyntheticScene(*scene, folder->path()));
    scene_ = folder.release();
  }
  // The true surface's height at (x, y).
  static double trueHeight(double x, double y) { return 0.15 * std::sin(2 * x) * std::cos(3 * y); }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  // The block's photos in its image folder, and two tiles prepared with the scene's views and
  // pairs.
  TileSceneTest() {
    if (!scene_) return;
    fs::create_directories(images_);
    fs::copy(scene_->path() / "photos", images_ / "photos", fs::copy_options::recursive);
    for (const char* tile : {"Tile_1", "Tile_2"}) {
      fs::create_directories(recons_ / tile);
      for (const char* name : {"views.bin", "pairs.txt"})
        fs::copy(scene_->path() / name, recons_ / tile / name);
    }
    EXPECT_TRUE(engine_.create(channel_));
  }

  struct Run {
    int result = -1;
    lvx::testing::Printed printed;
    std::string last;  // the last message sent: "<status>: <message>"
  };
  // The tile's job of an OBJ production over the scene's surface.
  KVT::ptree definition(const std::string& tile, double xMin = -1, double xMax = 1) const {
    KVT::ptree definition = lvx::testing::tileJobDefinition(project_, dir_ / "out", "OBJ");
    KVT::ptree& recons = definition.get_child("Project.Block.Reconstruction");
    recons.put("Layout.Tile.TightRegion.Box3D.xMin", xMin);
    recons.put("Layout.Tile.TightRegion.Box3D.yMin", -1);
    recons.put("Layout.Tile.TightRegion.Box3D.zMin", -1);
    recons.put("Layout.Tile.TightRegion.Box3D.xMax", xMax);
    recons.put("Layout.Tile.TightRegion.Box3D.yMax", 1);
    recons.put("Layout.Tile.TightRegion.Box3D.zMax", 1);
    recons.put("Production.Job.ItemPath", "Block_1/Reconstruction_1/Production_1/" + tile);
    // A model of some hundred vertices rather than a few dozen.
    recons.put("Settings.ReconsParams.SharedReconsParams.tolerance", 0.25);
    return definition;
  }
  // A fresh working folder for the next run.
  fs::path newWorkingFolder() {
    const fs::path work = dir_ / ("work" + std::to_string(runs_++));
    fs::create_directories(work);
    return work;
  }

  // The tile's job with the program's tools in this process, its tight region from xMin to xMax.
  Run run(const std::string& tile, double xMin = -1, double xMax = 1) {
    const KVT::ptree job = definition(tile, xMin, xMax);
    const fs::path work = newWorkingFolder();
    const lvx::reconstruction::TileTools tools = lvx::reconstruction::programTileTools();
    Run r;
    r.printed = lvx::testing::capture([&] {
      lvx::testing::ScopedWorkingDirectory inWork(work);
      KVT::EngineProcess process(false);
      ASSERT_TRUE(process.openFeedbackQueue(channel_));
      r.result = lvx::reconstruction::runTileProduction(process, job, tools);
    });
    KVT::Feedback tree;
    while (engine_.receive(tree))
      r.last = tree.get<std::string>("Feedback.Status") + ": " +
               tree.get<std::string>("Feedback.Message", "");
    return r;
  }

  // The tile's job run by the worker program, as the engine starts it; `onMessage` sees every
  // message with the running worker.
  lvx::testing::WorkerRun runWorker(
      const std::string& tile,
      const std::function<void(const KVT::Feedback&, KVT::ChildProcess&)>& onMessage = {}) {
    KVT::ptree tree;
    tree.put_child("JobDefinition", definition(tile));
    const fs::path file = dir_ / "definition.bin";
    EXPECT_TRUE(KVT::savePropertyTree(tree, file, true));
    return lvx::testing::runWorker(LVXRECONSTRUCTION_PROGRAM, {"--definition", file.string()},
                                   newWorkingFolder(), dir_ / "worker.log", "tile-scene-worker",
                                   onMessage);
  }

  // The textured mesh rendered through each photo's view, against the photo: the PSNR over the
  // pixels it covers, per view; fewer values when a view cannot be rendered.
  static std::vector<double> photoPsnrs(const fs::path& mesh) {
    std::vector<double> values;
    KVT::Views views;
    KVT::GPUContext& context = KVT::GPUContext::instance();
    lvx::testing::Quiet quiet;
    if (!views.load(scene_->path() / "views.bin", 0, {}) || !context.initialize() ||
        !context.makeCurrent())
      return values;
    for (const KVT::View& view : views) {
      const auto picture = KVT::renderTexturedMeshes(view, {mesh});
      KVT::Image<KVT::RGB<unsigned char>> photo;
      const fs::path file =
          scene_->path() / "photos" / ("view_" + std::to_string(view.id) + ".png");
      if (!picture || !KVT::loadImage(photo, file)) break;
      values.push_back(lvx::testing::coveredPsnr(*picture, photo, 2));
    }
    context.release();
    return values;
  }

  static lvx::testing::TempDir* scene_;
  lvx::testing::TempDir dir_;
  // The feedback channels of this test alone.
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  int runs_ = 0;
  fs::path project_ = dir_ / "project";
  fs::path images_ = project_ / "Project files" / "Block_1" / "images";
  fs::path recons_ = project_ / "Project files" / "Block_1" / "Reconstruction_1";
  std::string channel_ = "tile-scene-1";
  KVT::FeedbackQueue engine_;
};

lvx::testing::TempDir* TileSceneTest::scene_ = nullptr;

TEST_F(TileSceneTest, ATileWhosePhotosAreGoneFailsInMatchingAndTheOthersComplete) {
  ASSERT_TRUE(scene_);
  // The photos go after the tiles were prepared, as after a submission.
  fs::rename(images_ / "photos", images_ / "away");
  const Run failed = run("Tile_2");
  EXPECT_NE(failed.result, 0);
  EXPECT_NE(failed.printed.err.find("Error: Abnormal termination of ExtractCloud"),
            std::string::npos)
      << failed.printed.out << failed.printed.err;
  EXPECT_EQ(failed.last, "Failed: Failed during photos pairwise matching.");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "Data" / "Tile_2"));
  EXPECT_EQ(lvx::testing::filesIn(recons_ / "Tile_2"),
            (std::set<std::string>{"views.bin", "pairs.txt"}));

  // What the failed tile left in the block's shared cache does not stop the next tile.
  fs::rename(images_ / "away", images_ / "photos");
  const Run done = run("Tile_1");
  ASSERT_EQ(done.result, 0) << done.printed.out << done.printed.err;
  EXPECT_EQ(done.last, "Completed: ");
  EXPECT_TRUE(fs::exists(dir_ / "out" / "Data" / "Tile_1" / "Tile_1.obj"));
  EXPECT_TRUE(fs::exists(recons_ / "Tile_1" / "textured_geometry.kvt"));
}

// The triangles of an OBJ model.
struct ObjModel {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<std::size_t, 3>> triangles;  // 0-based vertex indices
};
ObjModel readObj(const fs::path& path) {
  ObjModel model;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line.substr(std::min<std::size_t>(2, line.size())));
    if (line.rfind("v ", 0) == 0) {
      std::array<double, 3>& v = model.vertices.emplace_back();
      fields >> v[0] >> v[1] >> v[2];
    } else if (line.rfind("f ", 0) == 0) {
      std::array<std::size_t, 3> t{};
      std::string corner;
      for (std::size_t& index : t)
        if (fields >> corner) index = std::stoul(corner.substr(0, corner.find('/'))) - 1;
      model.triangles.push_back(t);
    }
  }
  return model;
}

// The heights of the model's triangles whose projection on the plane z = 0 holds (x, y).
std::vector<double> heightsAt(const ObjModel& model, double x, double y) {
  std::vector<double> heights;
  for (const auto& t : model.triangles) {
    const auto& a = model.vertices.at(t[0]);
    const auto& b = model.vertices.at(t[1]);
    const auto& c = model.vertices.at(t[2]);
    const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (area == 0) continue;
    const double u = ((b[0] - x) * (c[1] - y) - (b[1] - y) * (c[0] - x)) / area;
    const double v = ((c[0] - x) * (a[1] - y) - (c[1] - y) * (a[0] - x)) / area;
    const double w = 1 - u - v;
    if (u >= 0 && v >= 0 && w >= 0) heights.push_back(u * a[2] + v * b[2] + w * c[2]);
  }
  return heights;
}

// Two tiles side by side, their tight regions meeting at x = 0: along the seam and a little to
// each side, every point lies under one of them, and where both reach they agree on the height.
TEST_F(TileSceneTest, NeighbouringTilesMeetWithoutCracks) {
  ASSERT_TRUE(scene_);
  const Run left = run("Tile_1", -1, 0);
  ASSERT_EQ(left.result, 0) << left.printed.err;
  const Run right = run("Tile_2", 0, 1);
  ASSERT_EQ(right.result, 0) << right.printed.err;
  const ObjModel a = readObj(dir_ / "out" / "Data" / "Tile_1" / "Tile_1.obj");
  const ObjModel b = readObj(dir_ / "out" / "Data" / "Tile_2" / "Tile_2.obj");
  ASSERT_FALSE(a.triangles.empty());
  ASSERT_FALSE(b.triangles.empty());
  int points = 0, both = 0;
  double widest = 0;
  for (int j = -90; j <= 90; ++j)
    for (double x : {-0.02, 0.0, 0.02}) {
      const double y = j / 100.0;
      ++points;
      const std::vector<double> ha = heightsAt(a, x, y), hb = heightsAt(b, x, y);
      EXPECT_FALSE(ha.empty() && hb.empty()) << "a crack at (" << x << ", " << y << ")";
      if (ha.empty() || hb.empty()) continue;
      ++both;
      widest = std::max(widest, std::abs(ha.front() - hb.front()));
    }
  std::cout << "Seam: the tiles both reach " << both << " of " << points << " points, " << widest
            << " apart at most" << std::endl;
  EXPECT_GT(both, 100);
  // Each tile makes its own surface: 0.010 to 0.013 measured, about a pixel of the photos at the
  // cameras' distance.
  EXPECT_LT(widest, 0.02);
}

// Every file below the folder by relative path, with its size and a hash of its contents; of a
// container, those of its payload, since its cipher and creation time change with every write.
std::map<std::string, std::string> contentsBelow(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string text = lvx::testing::readText(entry.path());
    if (text.rfind("KVTF", 0) == 0) text = lvx::testing::readContainer(entry.path(), "");
    contents[entry.path().lexically_relative(folder).string()] =
        std::to_string(text.size()) + " bytes, hash " +
        std::to_string(std::hash<std::string>()(text));
  }
  return contents;
}

// Of an OBJ model: its vertex count, and the mean distance of its vertices above or below the
// surface.
struct Deviation {
  std::size_t vertices = 0;
  double mean = 0;
};
Deviation deviationFrom(const fs::path& obj, double (*height)(double, double)) {
  Deviation d;
  std::ifstream in(obj);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    double x = 0, y = 0, z = 0;
    std::istringstream(line.substr(2)) >> x >> y >> z;
    d.mean += std::abs(z - height(x, y));
    ++d.vertices;
  }
  if (d.vertices) d.mean /= double(d.vertices);
  return d;
}

// Killed in each stage of its tile and run again, the worker takes the results the tile folder
// kept as they are, skips their stages, and ends with the very files of a run that was never
// killed.
TEST_F(TileSceneTest, AWorkerKilledInEachStageResumesToTheSameResults) {
  ASSERT_TRUE(scene_);
  const fs::path tile = recons_ / "Tile_1";
  const fs::path output = dir_ / "out" / "Data" / "Tile_1";
  const lvx::testing::WorkerRun whole = runWorker("Tile_1");
  ASSERT_EQ(whole.exitCode, 0) << whole.log;
  const auto kept = contentsBelow(tile);
  const auto model = contentsBelow(output);
  const Deviation truth = deviationFrom(output / "Tile_1.obj", trueHeight);
  ASSERT_GT(truth.vertices, 50u);
  // Within a pixel of the photos at the cameras' distance.
  EXPECT_LT(truth.mean, 0.01);
  // Rendered through each photo's camera, the model looks like the photo.
  const auto expectLikeThePhotos = [&](const std::string& run) {
    const std::vector<double> psnrs = photoPsnrs(tile / "textured_geometry.kvt");
    EXPECT_EQ(psnrs.size(), 4u);
    std::cout << run << ": PSNR through the photos' cameras";
    for (double psnr : psnrs) {
      std::cout << " " << psnr;
      EXPECT_GE(psnr, 28.0);
    }
    std::cout << " dB" << std::endl;
  };
  expectLikeThePhotos("never killed");

  const std::string matching = "photos pairwise matching",
                    surface = "initial 3D mesh reconstruction", refinement = "3D mesh refinement",
                    simplification = "3D mesh simplification", texturing = "3D mesh texturing";
  // The tile folder's results by the stage that makes them.
  const std::map<std::string, std::vector<std::string>> results = {
      {surface, {"visib.kvt"}},
      {refinement, {"refined_1.kvt"}},
      {simplification, {"geometry.kvt"}},
      {texturing, {"textured_geometry.kvt", "textured_geometry_0.jpg", "color_equalization.bin"}}};
  const struct {
    std::string message;     // the stage's first message, on which the worker is killed
    std::string unfinished;  // what the stage leaves in the tile folder or the output
    std::vector<std::string> spared;
  } cases[] = {
      {"Matching photos pairwise...", "visib.kvt", {}},
      {"Reconstructing initial 3D mesh...", "visib.kvt", {}},
      // The refinement starts from the first surface, which the tile folder does not keep.
      {"Refining 3D mesh...", "refined_1.kvt", {}},
      {"Simplifying 3D mesh...", "geometry.kvt", {matching, surface, refinement}},
      {"Texturing 3D mesh...",
       "textured_geometry.kvt",
       {matching, surface, refinement, simplification}},
      {"Exporting 3D mesh...",
       "Tile_1.obj",
       {matching, surface, refinement, simplification, texturing}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The worker is killed as soon as the stage's message arrives; a short stage may be over by
    // then, and the run is made again.
    std::map<std::string, std::string> left;
    bool inTheStage = false;
    for (int attempt = 0; attempt < 5 && !inTheStage; ++attempt) {
      for (const auto& entry : fs::directory_iterator(tile))
        if (entry.path().filename() != "views.bin" && entry.path().filename() != "pairs.txt")
          fs::remove(entry.path());
      fs::remove_all(dir_ / "out");
      const lvx::testing::WorkerRun killed =
          runWorker("Tile_1", [&](const KVT::Feedback& tree, KVT::ChildProcess& worker) {
            if (tree.get("Feedback.Message", "") == c.message) ::kill(worker.processId(), SIGKILL);
          });
      left = contentsBelow(tile);
      inTheStage = killed.exitCode == KVT::kKilledBySignalBase + SIGKILL &&
                   !left.count(c.unfinished) && !fs::exists(output / c.unfinished);
    }
    ASSERT_TRUE(inTheStage) << "the worker was never killed before the stage ended";

    const lvx::testing::WorkerRun resumed = runWorker("Tile_1");
    ASSERT_EQ(resumed.exitCode, 0) << resumed.log;
    const auto now = contentsBelow(tile);
    for (const std::string& stage : {matching, surface, refinement, simplification, texturing}) {
      const bool spared = std::find(c.spared.begin(), c.spared.end(), stage) != c.spared.end();
      EXPECT_EQ(resumed.log.find("Skipping " + stage + ": the tile folder holds its result\n") !=
                    std::string::npos,
                spared)
          << stage;
      // What a spared stage made is taken as the killed run left it.
      if (spared && results.count(stage))
        for (const std::string& name : results.at(stage)) {
          ASSERT_EQ(left.count(name), 1u) << name;
          EXPECT_EQ(now.at(name), left.at(name)) << name;
        }
    }
    // The same files as a run never killed, with the same contents.
    EXPECT_EQ(now, kept);
    EXPECT_EQ(contentsBelow(output), model);
    expectLikeThePhotos("killed at \"" + c.message + "\" and resumed");
  }
}

}  // namespace
