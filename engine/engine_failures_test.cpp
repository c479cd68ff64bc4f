// Failures of the whole chain, the built engine running the built workers: full destination and
// temporary folders on small file systems of their own, and every kind of bad input at once in one
// queue. Each failure names its cause in the job's feedback and log; nothing else changes.
#include <gtest/gtest.h>

#include <map>

#include "core/property_tree.h"
#include "data/image_file.h"
#include "engine/engine_testing.h"
#include "engine/synthetic_at_testing.h"
#include "jobs/job_feedback.h"
#include "reconstruction/job/tile_tools_testing.h"
#include "testing/container.h"
#include "testing/full_disk.h"
#include "testing/synthetic_block.h"
#include "testing/synthetic_scene.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::EngineRun;
using lvx::testing::EngineWorld;
using lvx::testing::feedbackOf;

const std::string kNoSpace = "No space left on device";

// Every file below the folder with its content.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      files[it->path().lexically_relative(folder).string()] = lvx::testing::readFile(it->path());
  return files;
}

class EngineFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lvx::testing::SyntheticSceneOptions options;
    options.surface = lvx::testing::SceneSurface::kHeightfield;
    scene_ = lvx::testing::writtenSyntheticScene(options).release();
    ASSERT_TRUE(scene_);
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  EngineFailures() {
    world_.installWorker("LVXReconstruction", LVXRECONSTRUCTION_PROGRAM);
    fs::create_directories(out_);
    fs::create_directories(temporary_);
  }

  fs::path projectFolder() const { return world_.project().parent_path(); }

  // The tile job of an OBJ production over the scene into `destination`, its block's photos and
  // its tile folder's views and pairs in place, submitted at `time`.
  KVT::Job submitTile(const fs::path& destination, const std::string& time) {
    const fs::path block = projectFolder() / "Project files" / "Block_1";
    if (!fs::exists(block / "images" / "photos")) {
      fs::create_directories(block / "images");
      fs::copy(scene_->path() / "photos", block / "images" / "photos", fs::copy_options::recursive);
    }
    const fs::path tile = block / "Reconstruction_1" / "Tile_1";
    fs::create_directories(tile);
    for (const char* name : {"views.bin", "pairs.txt"})
      fs::copy(scene_->path() / name, tile / name, fs::copy_options::overwrite_existing);
    lvx::testing::TestJobDescription description;
    description.name = "tile";
    description.type = "TileProduction";
    description.itemPath = "Block_1/Reconstruction_1/Production_1/Tile_1";
    description.submitTime = time;
    const KVT::Job job = world_.submit(description, "");
    KVT::ptree definition;
    definition.put_child("JobDefinition",
                         lvx::testing::tileJobDefinition(projectFolder(), destination, "OBJ"));
    definition.put("JobDefinition.Project.Block.Reconstruction.Production.Job.ProjectPath",
                   world_.project().string());
    KVT::ptree& tight = definition.get_child(
        "JobDefinition.Project.Block.Reconstruction.Layout.Tile.TightRegion.Box3D");
    for (const auto& [key, value] : std::map<const char*, double>{
             {"xMin", -1}, {"yMin", -1}, {"zMin", -1}, {"xMax", 1}, {"yMax", 1}, {"zMax", 1}})
      tight.put(key, value);
    // A model of some hundred vertices rather than a few dozen.
    definition.put(
        "JobDefinition.Project.Block.Reconstruction.Settings.ReconsParams."
        "SharedReconsParams.tolerance",
        0.25);
    EXPECT_TRUE(KVT::savePropertyTree(definition, *job.definitionFilePath(), true));
    return job;
  }

  // An AT job of a small synthetic block whose photos are blank; with `computeTiePoints` the
  // keypoints are extracted, else the block's tie points are kept.
  KVT::Job submitAT(const std::string& name, const std::string& time, bool computeTiePoints) {
    lvx::testing::TestJobDescription description;
    description.name = name;
    description.itemPath = "Block_" + name;
    description.submitTime = time;
    lvx::testing::SyntheticBlockOptions options;
    options.strips = 2;
    options.photosPerStrip = 4;
    options.tiePoints = 300;
    return lvx::testing::submitSyntheticAT(
               world_, description, options,
               {{"RotationPolicy", "Adjust"},
                {"CenterPolicy", "Adjust"},
                {"TiePointsPolicy", computeTiePoints ? "Compute" : "Keep"}},
               [](const fs::path& path, const KVT::Photo&) {
                 EXPECT_TRUE(KVT::saveImage(KVT::RgbImage(64, 48), path, 90));
               })
        .job;
  }

  // The engine on the world's queue: a whole tile on the software renderer takes minutes beside
  // the rest of the suite.
  EngineRun runEngine(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {world_.queue().string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return world_.run(arguments, std::chrono::seconds(900));
  }

  // The decipherable log of the job's run.
  static std::string logOf(const KVT::Job& job) {
    return lvx::testing::readContainer(*job.logFilePath(), "txt");
  }

  static lvx::testing::TempDir* scene_;
  EngineWorld world_;
  // The production's destination, and an engine's temporary root.
  const fs::path out_ = world_.path() / "out";
  const fs::path temporary_ = world_.path() / "small";
};

lvx::testing::TempDir* EngineFailures::scene_ = nullptr;

// A destination that fills up: the tile fails in its export with the system's reason, the earlier
// output stays byte for byte, and the job completes once there is room.
TEST_F(EngineFailures, AFullDestinationIsNamedAndKeepsTheEarlierOutput) {
  ASSERT_TRUE(scene_);
  const KVT::Job job = submitTile(out_, "2015-02-01 10:00:00");
  {
    lvx::testing::FullDiskOnThisThread full(out_);
    if (!full.mounted()) GTEST_SKIP() << "no file system can be mounted here";
    // The earlier output fills the one page of the disk.
    fs::create_directories(out_ / "Data" / "Tile_1");
    lvx::testing::writeFile(out_ / "Data" / "Tile_1" / "Tile_1.obj", "earlier output");
    const auto before = filesBelow(out_);
    const EngineRun run = runEngine({"--type", "TileProduction"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(world_.folderOf(job), "Failed");
    EXPECT_EQ(feedbackOf(job).second, "Failed during 3D mesh export: " + kNoSpace + ".");
    EXPECT_EQ(filesBelow(out_), before) << "the destination as it was";
    const std::string log = logOf(job);
    EXPECT_NE(log.find(kNoSpace), std::string::npos) << log;
  }
  // Room again: the job, submitted again, completes from the results its tile folder kept.
  ASSERT_TRUE(fs::remove(world_.queue() / "Failed" / job.jobFilePath.filename()));
  const KVT::Job again = submitTile(out_, "2015-02-01 10:00:01");
  const EngineRun run = runEngine({"--type", "TileProduction"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world_.folderOf(again), "Completed") << run.output;
  EXPECT_TRUE(fs::exists(out_ / "Data" / "Tile_1" / "Tile_1.obj"));
}

// A temporary folder that is full: the tile fails in the stage that writes there with the system's
// reason, which the engine also writes into the job's log (the worker's own log went to the full
// folder), and completes once there is room.
TEST_F(EngineFailures, AFullTemporaryFolderIsNamedWithItsStage) {
  ASSERT_TRUE(scene_);
  const KVT::Job job = submitTile(out_, "2015-02-01 10:00:00");
  {
    lvx::testing::FullDiskOnThisThread full(temporary_);
    if (!full.mounted()) GTEST_SKIP() << "no file system can be mounted here";
    const EngineRun run = runEngine({"--type", "TileProduction", "--tmp", temporary_.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(world_.folderOf(job), "Failed");
    const std::string cause = "Failed during initialization: " + kNoSpace + ".";
    EXPECT_EQ(feedbackOf(job).second, cause);
    const std::string log = logOf(job);
    EXPECT_NE(log.find("Error: " + cause + "\n"), std::string::npos) << log;
  }
  EXPECT_FALSE(fs::exists(out_ / "Data"));
  ASSERT_TRUE(fs::remove(world_.queue() / "Failed" / job.jobFilePath.filename()));
  const KVT::Job again = submitTile(out_, "2015-02-01 10:00:01");
  const EngineRun run = runEngine({"--type", "TileProduction", "--tmp", temporary_.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world_.folderOf(again), "Completed") << run.output;
}

// Bad input all at once: two damaged job files, a production whose temporary folder is full, an AT
// whose photo was cut short, and an AT that is fine, in one queue. Each job ends on its own with
// its own cause; the damaged files go to "Failed" as they are; nothing else changes.
TEST_F(EngineFailures, EveryKindOfBadInputAtOnceInOneQueue) {
  ASSERT_TRUE(scene_);
  const KVT::Job tile = submitTile(out_, "2015-02-01 10:00:00");
  const KVT::Job cut = submitAT("cut", "2015-02-01 10:00:01", true);
  const KVT::Job fine = submitAT("fine", "2015-02-01 10:00:02", false);
  fs::path cutPhoto;
  for (const auto& entry : fs::recursive_directory_iterator(*cut.itemDirectory()))
    if (entry.path().extension() == ".JPG" && cutPhoto.empty()) cutPhoto = entry.path();
  ASSERT_FALSE(cutPhoto.empty());
  fs::resize_file(cutPhoto, 100);
  const fs::path pending = world_.queue() / "Pending" / "Normal";
  const std::string whole = lvx::testing::readFile(fine.jobFilePath);
  const std::map<std::string, std::string> damaged = {
      {"job_20150201T090000_garbage.xml", "\x01\x02 garbage"},
      {"job_20150201T090001_cut.xml", whole.substr(0, whole.size() / 2)}};
  for (const auto& [name, bytes] : damaged) lvx::testing::writeFile(pending / name, bytes);
  // What the fine AT's block holds besides what the run writes: its results, feedback and log.
  const auto kept = [&] {
    auto files = filesBelow(*fine.itemDirectory());
    for (auto it = files.begin(); it != files.end();) {
      const std::string& name = it->first;
      const bool written = name == "AT.bin" || name == "ATReport.html" ||
                           name.rfind("feedback_", 0) == 0 ||
                           name.find(".log") != std::string::npos;
      it = written ? files.erase(it) : std::next(it);
    }
    return files;
  };
  const auto before = kept();

  lvx::testing::FullDiskOnThisThread full(temporary_);
  if (!full.mounted()) GTEST_SKIP() << "no file system can be mounted here";
  const EngineRun run = runEngine({"--tmp", temporary_.string()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const auto& [name, bytes] : damaged) {
    EXPECT_EQ(lvx::testing::readFile(world_.queue() / "Failed" / name), bytes) << name;
    EXPECT_NE(run.output.find("Error: Damaged job file \"" + (pending / name).string()),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(world_.folderOf(tile), "Failed");
  EXPECT_EQ(feedbackOf(tile).second, "Failed during initialization: " + kNoSpace + ".");
  EXPECT_EQ(world_.folderOf(cut), "Failed");
  EXPECT_EQ(feedbackOf(cut).second,
            "Failed during keypoint extraction: Cannot load \"" + cutPhoto.string() + "\".");
  EXPECT_EQ(world_.folderOf(fine), "Completed") << run.output;
  EXPECT_EQ(feedbackOf(fine).first, "Completed");
  EXPECT_FALSE(fs::exists(out_ / "Data")) << "no output of the failed tile";
  EXPECT_TRUE(fs::exists(*fine.itemDirectory() / "AT.bin"));
  EXPECT_EQ(kept(), before);
  EXPECT_EQ(KVT::countPendingJobs(world_.queue()), 0u);
  EXPECT_EQ(KVT::countRunningJobs(world_.queue()), 0u);
}

}  // namespace
