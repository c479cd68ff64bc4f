// An AT submitted through the model's AT item, run by the built engine with the test worker, and
// its result loaded back by the AT item.
#include <gtest/gtest.h>

#include "engine/engine_testing.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;

TEST(EngineWithTheModel, AnATSubmittedByTheATItemIsRunAndItsResultLoaded) {
  lvx::testing::EngineWorld world;
  const KernelCallbacks saved = KernelCallbacks::instance();
  Project project;
  KernelCallbacks::instance().saveRequestFunction = [](void* user) {
    return static_cast<Project*>(user)->save().ok();
  };
  KernelCallbacks::instance().saveRequestUser = &project;
  project.setFilePath(world.path() / "model/P.lvp");
  Block& input = *project.addBlock(std::make_unique<Block>(&project, ""));
  input.setName("Input");
  auto* group = lvx::testing::addPhotogroup(input, 1, ImageSize{400, 300}, 500.0, {1, 2, 3, 4, 5});
  for (const auto& photo : group->photos()) {
    photo->poseCenter = KVT::Vec3{double(photo->id), 0, 100};
    photo->poseRotation = KVT::Matrix_3::identity();
  }
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  ASSERT_TRUE(block.clone(Block::CloneMode::ATResult, &input));
  AT& at = *block.at();
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  // Only the worker's result can orient the block from here on.
  for (const auto& g : block.photogroups().list())
    for (const auto& photo : g->photos()) photo->poseRotation.reset();

  // The worker takes the input data set as its result.
  lvx::testing::writeFile(world.path() / "script",
                          "send Running 50 Adjusting\ncopy AT0.bin AT.bin\n"
                          "key NumberOfPhotos 5\nkey PositioningLevel Relative\n"
                          "send Completed\nexit 0\n");
  lvx::testing::ScopedVariable script("LVX_TEST_WORKER_SCRIPT", (world.path() / "script").c_str());
  const lvx::testing::EngineRun run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(world.queue() / "Completed" / at.jobFileName())) << run.output;

  at.updateStatus();
  EXPECT_EQ(at.jobState().status, JobStatus::Completed);
  EXPECT_EQ(at.jobState().feedback.numberOfPhotos, 5);
  EXPECT_EQ(block.photogroups().numPhotosWithPoseInComponent(1), 5u);
  EXPECT_EQ(block.positioningLevel(), PositioningLevel::Relative);
  EXPECT_TRUE(fs::exists(at.logFilePath()));
  EXPECT_EQ(world.channelCount(), 0u);
  KernelCallbacks::instance() = saved;
}

}  // namespace
