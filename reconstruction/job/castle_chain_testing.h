#pragma once

// The castle's whole chain as its photo surveys run it: the 11 sceaux-castle photos in a project
// made through the model, their AT run by the built engine and LVXAT, then a reconstruction of the
// AT block at the photo tests' coarse settings with an OBJ production of every tile run by the
// engine and LVXReconstruction.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "kernel/production/production.h"
#include "kernel/reconstruction/reconstruction.h"
#include "reconstruction/job/quick_settings_testing.h"
#include "testing/capture.h"

namespace lvx::testing {

struct CastleChain {
  std::vector<std::filesystem::path> photos;
  MasterKernel::Reconstruction* reconstruction = nullptr;
  MasterKernel::Production* production = nullptr;
  // Each tile's textured mesh, as the tile pipeline left it.
  std::vector<std::filesystem::path> meshes;
};

// Runs the chain on the photos of `images` in `world` (whose LVXAT becomes the real one) and
// `model`; a fatal failure when the AT or the submission fails, non-fatal ones for tiles that do
// not complete. Prints the tile count and the production's time on the standard output.
inline void runCastleChain(EngineWorld& world, ModelProject& model,
                           const std::filesystem::path& images, CastleChain& chain) {
  namespace fs = std::filesystem;
  using namespace MasterKernel;
  fs::remove(world.path() / "install/bin/LVXAT");
  fs::create_symlink(LVXAT_PROGRAM, world.path() / "install/bin/LVXAT");

  Block& input = model.addBlock("Sceaux castle");
  for (const auto& entry : fs::directory_iterator(images))
    if (entry.path().extension() == ".JPG") chain.photos.push_back(entry.path());
  std::sort(chain.photos.begin(), chain.photos.end());
  ASSERT_EQ(chain.photos.size(), 11u);
  for (const fs::path& photo : chain.photos)
    ASSERT_TRUE(input.photogroups().addPhoto(photo)) << photo;
  AT& at = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  const EngineRun atRun =
      world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(900));
  EXPECT_EQ(atRun.exitCode, 0) << atRun.output;
  expectCompletedAT(at, chain.photos.size());
  if (::testing::Test::HasFatalFailure()) return;

  Block* block = at.block();
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  chain.reconstruction = recons;
  recons->setSettings(quickReconstructionSettings());
  capture([&] { EXPECT_GE(recons->updateLayout(), 1); });
  const int tiles = recons->tileCount();
  ASSERT_GE(tiles, 1);
  Production* production = recons->addProduction(std::make_unique<Production>(recons));
  chain.production = production;
  production->setDriverName("OBJ");
  production->setDestination((world.path() / "OBJ").string());
  for (int i = 0; i < tiles; ++i)
    production->addJob(std::make_unique<TileProductionJob>(production, recons->tile(i).name()));
  capture([&] { ASSERT_EQ(production->submit(world.queue()), 0); });
  if (::testing::Test::HasFatalFailure()) return;
  const auto start = std::chrono::steady_clock::now();
  const EngineRun run =
      world.run({world.queue().string(), "--type", "TileProduction"}, std::chrono::seconds(3000));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::cout << tiles << " tile(s) produced in "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                start)
                   .count()
            << " s" << std::endl;
  production->updateJobStatuses();
  for (const auto& job : production->jobs()) {
    EXPECT_EQ(job->status(), JobStatus::Completed)
        << job->name() << ": " << job->feedbackMessage() << " (log " << job->logFilePath() << ")";
    chain.meshes.push_back(recons->directory() / job->name() / "textured_geometry.kvt");
  }
}

}  // namespace lvx::testing
