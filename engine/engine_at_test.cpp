// The engine running the real AT worker on a job as the desktop program submits it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/property_tree.h"
#include "data/calib.h"
#include "data/image_file.h"
#include "engine/engine_testing.h"
#include "engine/synthetic_at_testing.h"
#include "jobs/job_feedback.h"
#include "testing/container.h"
#include "testing/synthetic_block.h"

namespace {

namespace fs = std::filesystem;

// The photos of the blocks: text files the tests' ATs never decode, or blank images.
void textPhoto(const fs::path& path, const KVT::Photo& photo) {
  std::ofstream(path) << "image " << photo.id;
}
void blankPhoto(const fs::path& path, const KVT::Photo&) {
  ASSERT_TRUE(KVT::saveImage(KVT::RgbImage(64, 48), path, 90));
}

lvx::testing::TestJobDescription atJob() {
  lvx::testing::TestJobDescription description;
  description.name = "at";
  return description;
}

lvx::testing::SyntheticBlockOptions threePhotos() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 3;
  return options;
}

const std::map<std::string, std::string> kComputeTiePoints = {
    {"RotationPolicy", "Compute"}, {"CenterPolicy", "Compute"}, {"TiePointsPolicy", "Compute"}};

TEST(EngineAT, TheEngineRunsAnATJobToItsEnd) {
  lvx::testing::EngineWorld world;
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 4;
  options.tiePoints = 300;
  options.pixelNoise = 0.3;
  const lvx::testing::SyntheticATJob made = lvx::testing::submitSyntheticAT(
      world, atJob(), options, {{"RotationPolicy", "Adjust"}, {"CenterPolicy", "Adjust"}},
      textPhoto);
  const KVT::Job& job = made.job;
  const fs::path& block = made.block;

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
  const lvx::testing::SyntheticATJob made =
      lvx::testing::submitSyntheticAT(world, atJob(), threePhotos(), kComputeTiePoints, blankPhoto);
  const KVT::Job& job = made.job;
  const fs::path cut = made.block / made.at.photos[1].imagePath;
  fs::resize_file(cut, 100);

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
  const lvx::testing::SyntheticATJob made = lvx::testing::submitSyntheticAT(
      world, atJob(), threePhotos(), kComputeTiePoints,
      [](const fs::path& path, const KVT::Photo&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); });
  const KVT::Job& job = made.job;

  world.start({world.queue().string(), "--type", "AT"});
  ASSERT_TRUE(lvx::testing::EngineWorld::eventually([&] {
    return lvx::testing::feedbackOf(job).first == "Running";
  })) << "the worker reports before it reads the photos";
  const std::vector<pid_t> workers = lvx::testing::childProcessesOf(world.enginePid());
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

// Masks of the photos: a grey PNG one is read as a mask, one cut short fails the keypoint
// extraction, which reads the masks, naming it.
TEST(EngineAT, AGreyPngMaskIsReadAndAnUnreadableOneFailsTheKeypointExtractionNamingIt) {
  lvx::testing::EngineWorld world;
  lvx::testing::SyntheticATJob made =
      lvx::testing::submitSyntheticAT(world, atJob(), threePhotos(), kComputeTiePoints, blankPhoto);
  KVT::Image<unsigned char> grey(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) grey(x, y) = x < 32 ? 0 : 255;
  for (std::size_t k = 0; k < made.at.photos.size(); ++k) {
    KVT::Photo& photo = made.at.photos[k];
    photo.maskPath = photo.imagePath.parent_path() / ("mask_" + std::to_string(k) + ".png");
    ASSERT_TRUE(KVT::saveImage(grey, made.block / photo.maskPath, 100));
  }
  ASSERT_TRUE(made.at.save(made.block / "AT0.bin", KVT::Calib::kAllSections));
  const fs::path cut = made.block / made.at.photos[1].maskPath;
  fs::resize_file(cut, 60);

  const lvx::testing::EngineRun run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world.folderOf(made.job), "Failed") << run.output;
  KVT::Feedback feedback;
  ASSERT_TRUE(KVT::loadPropertyTree(feedback, *made.job.feedbackFilePath(), false));
  const std::string named = "Cannot load \"" + cut.string() + "\"";
  EXPECT_EQ(feedback.get("Feedback.Message", ""),
            "Failed during keypoint extraction: " + named + ".");
  const std::string log = lvx::testing::readContainer(*made.job.logFilePath(), "txt");
  EXPECT_NE(log.find(named), std::string::npos) << log;
  // The grey masks are read: no other mask is named.
  for (std::size_t k : {0u, 2u})
    EXPECT_EQ(log.find((made.block / made.at.photos[k].maskPath).string()), std::string::npos)
        << log;
}

}  // namespace
