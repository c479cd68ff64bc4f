// The engine running the real AT worker on a job as the desktop program submits it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/property_tree.h"
#include "data/calib.h"
#include "data/image_file.h"
#include "engine/engine_testing.h"
#include "jobs/job_feedback.h"
#include "testing/container.h"
#include "testing/synthetic_block.h"

namespace {

namespace fs = std::filesystem;

TEST(EngineAT, TheEngineRunsAnATJobToItsEnd) {
  lvx::testing::EngineWorld world;
  lvx::testing::TestJobDescription description;
  description.name = "at";
  const KVT::Job job = world.submit(description, "");
  const fs::path block = *job.itemDirectory();

  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 4;
  options.tiePoints = 300;
  options.pixelNoise = 0.3;
  const KVT::Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  ASSERT_TRUE(at.save(block / "AT0.bin", KVT::Calib::kAllSections));
  for (const auto& photo : at.photos) {
    fs::create_directories((block / photo.imagePath).parent_path());
    std::ofstream(block / photo.imagePath) << "image " << photo.id;
  }
  KVT::ptree definition;
  definition.put("JobDefinition.Project.Block.AT.Job.ProjectPath", world.project().string());
  definition.put("JobDefinition.Project.Block.Id", "Block_1");
  definition.put("JobDefinition.Project.Block.AT.PositioningMode", "Arbitrary");
  for (const char* key : {"RotationPolicy", "CenterPolicy"})
    definition.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, "Adjust");
  for (const char* key :
       {"FocalPolicy", "PrincipalPolicy", "RadialPolicy", "TangentialPolicy", "TiePointsPolicy"})
    definition.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, "Keep");
  ASSERT_TRUE(KVT::savePropertyTree(definition, *job.definitionFilePath(), true));

  const lvx::testing::EngineRun run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world.folderOf(job), "Completed") << run.output;
  KVT::Feedback feedback;
  ASSERT_TRUE(KVT::loadPropertyTree(feedback, *job.feedbackFilePath(), false));
  EXPECT_EQ(feedback.get("Feedback.Status", ""), "Completed");
  EXPECT_EQ(feedback.get("Feedback.NumberOfPhotos", ""), "8");
  EXPECT_EQ(feedback.get("Feedback.PositioningLevel", ""), "Relative");
  EXPECT_TRUE(fs::exists(block / "AT.bin"));
  EXPECT_TRUE(fs::exists(block / "ATReport.html"));
  const std::string log = lvx::testing::readContainer(*job.logFilePath(), "txt");
  EXPECT_NE(log.find("AT input:"), std::string::npos) << log;
  EXPECT_NE(log.find("Ending LVXAT"), std::string::npos) << "the log deciphers whole";
}

// A photo cut short after the submission: the keypoint extraction fails naming it, in the
// feedback and the job's log, instead of the pair selection failing on its missing keypoints.
TEST(EngineAT, AnUnreadablePhotoFailsTheKeypointExtractionNamingIt) {
  lvx::testing::EngineWorld world;
  lvx::testing::TestJobDescription description;
  description.name = "at";
  const KVT::Job job = world.submit(description, "");
  const fs::path block = *job.itemDirectory();
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 3;
  const KVT::Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  ASSERT_TRUE(at.save(block / "AT0.bin", KVT::Calib::kAllSections));
  for (const auto& photo : at.photos) {
    fs::create_directories((block / photo.imagePath).parent_path());
    ASSERT_TRUE(KVT::saveImage(KVT::RgbImage(64, 48), block / photo.imagePath, 90));
  }
  const fs::path cut = block / at.photos[1].imagePath;
  fs::resize_file(cut, 100);
  KVT::ptree definition;
  definition.put("JobDefinition.Project.Block.AT.Job.ProjectPath", world.project().string());
  definition.put("JobDefinition.Project.Block.Id", "Block_1");
  definition.put("JobDefinition.Project.Block.AT.PositioningMode", "Arbitrary");
  for (const char* key : {"RotationPolicy", "CenterPolicy", "TiePointsPolicy"})
    definition.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, "Compute");
  for (const char* key : {"FocalPolicy", "PrincipalPolicy", "RadialPolicy", "TangentialPolicy"})
    definition.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, "Keep");
  ASSERT_TRUE(KVT::savePropertyTree(definition, *job.definitionFilePath(), true));

  const lvx::testing::EngineRun run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world.folderOf(job), "Failed") << run.output;
  KVT::Feedback feedback;
  ASSERT_TRUE(KVT::loadPropertyTree(feedback, *job.feedbackFilePath(), false));
  EXPECT_EQ(feedback.get("Feedback.Status", ""), "Failed");
  const std::string named = "Cannot load \"" + cut.string() + "\"";
  EXPECT_EQ(feedback.get("Feedback.Message", ""),
            "Failed during keypoint extraction: " + named + ".");
  const std::string log = lvx::testing::readContainer(*job.logFilePath(), "txt");
  EXPECT_NE(log.find(named), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Abnormal termination of ExtractKeys"), std::string::npos) << log;
  EXPECT_EQ(log.find("SelectCouples"), std::string::npos) << log;
}

// The worker killed outright while it reads a photo that never ends (a pipe nobody writes): the
// job fails with the signal in its feedback, and the engine's line ends the worker's log, which
// deciphers as far as the worker wrote it.
TEST(EngineAT, AKilledWorkerLeavesItsSignalInTheFeedbackAndTheLog) {
  lvx::testing::EngineWorld world;
  lvx::testing::TestJobDescription description;
  description.name = "at";
  const KVT::Job job = world.submit(description, "");
  const fs::path block = *job.itemDirectory();
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 3;
  const KVT::Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  ASSERT_TRUE(at.save(block / "AT0.bin", KVT::Calib::kAllSections));
  for (const auto& photo : at.photos) {
    fs::create_directories((block / photo.imagePath).parent_path());
    ASSERT_EQ(::mkfifo((block / photo.imagePath).c_str(), 0600), 0);
  }
  KVT::ptree definition;
  definition.put("JobDefinition.Project.Block.AT.Job.ProjectPath", world.project().string());
  definition.put("JobDefinition.Project.Block.Id", "Block_1");
  definition.put("JobDefinition.Project.Block.AT.PositioningMode", "Arbitrary");
  for (const char* key : {"RotationPolicy", "CenterPolicy", "TiePointsPolicy"})
    definition.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, "Compute");
  ASSERT_TRUE(KVT::savePropertyTree(definition, *job.definitionFilePath(), true));

  world.start({world.queue().string(), "--type", "AT"});
  ASSERT_TRUE(lvx::testing::EngineWorld::eventually([&] {
    return lvx::testing::feedbackOf(job).first == "Running";
  })) << "the worker reports before it reads the photos";
  std::vector<pid_t> workers;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == world.enginePid()) workers.push_back(std::stoi(line));
  }
  ASSERT_EQ(workers.size(), 1u);
  ::kill(workers[0], SIGKILL);
  const lvx::testing::EngineRun run = world.wait();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world.folderOf(job), "Failed");
  const std::string cause = "The job failed. The worker was ended by the signal SIGKILL (Killed).";
  EXPECT_EQ(lvx::testing::feedbackOf(job), std::make_pair(std::string("Failed"), cause));
  const std::string log = lvx::testing::readContainer(*job.logFilePath(), "txt");
  EXPECT_NE(log.find("AT input:"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - cause.size() - 8), "Error: " + cause + "\n") << log;
}

}  // namespace
