// A production submitted through the model, run by the built engine with the test worker standing
// in for the reconstruction worker, and followed back through the feedback files and the monitor.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/engine_testing.h"
#include "jobs/job_queue.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/production/production.h"
#include "kernel/production/production_driver.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/project/status_monitor.h"
#include "kernel/reconstruction/internal_tile.h"
#include "kernel/reconstruction/reconstruction.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using lvx::testing::EngineWorld;

constexpr int kTiles = 12;

// A project with one block, one reconstruction and one production of twelve tile jobs, its files
// under the world's folder. The raw pointers refer to objects handed over to the project, so they
// must not be used after it is gone.
struct Model {
  Project project;
  Block* block = nullptr;
  Reconstruction* recons = nullptr;
  Production* production = nullptr;
  // Copied before the constructor's body replaces the callbacks, so the destructor can put back
  // what was there.
  KernelCallbacks saved = KernelCallbacks::instance();

  explicit Model(const EngineWorld& world) {
    KernelCallbacks::instance().saveRequestFunction = [](void* user) {
      return static_cast<Project*>(user)->save().ok();
    };
    // The callback captures nothing and reaches the project through this pointer, which is valid
    // only while the Model lives.
    KernelCallbacks::instance().saveRequestUser = &project;
    project.setFilePath(world.path() / "model/P.lvp");
    block = project.addBlock(std::make_unique<Block>(&project, ""));
    recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
    production = recons->addProduction(std::make_unique<Production>(recons));
    production->setDriverName("LVX");
    production->setDestination((world.path() / "out").string());
    for (int i = 1; i <= kTiles; ++i) {
      InternalTile tile(recons);
      tile.setName("Tile_" + std::to_string(i));
      // Tile i spans 100 * i to 100 * i + 100 in the first coordinate: tile 1 covers 100 to 200
      // and tile 2 starts at 200, so neighbours touch without overlapping.
      tile.d().tight = {100.0 * i, 0, 0, 100.0 * i + 100, 100, 50};
      tile.d().overlapping = tile.d().tight;
      recons->d().layout.tiles.push_back(tile);
      recons->d().layoutOutOfDate = false;  // the tiles above are the layout
      production->addJob(std::make_unique<TileProductionJob>(production, tile.name()));
    }
  }
  // Runs before the members are destroyed, so the production still exists when the monitor lets go
  // of it. It also runs when a failed ASSERT leaves the test early.
  ~Model() {
    MasterStatusMonitor::instance().removeItem(production);
    KernelCallbacks::instance() = saved;
  }
};

fs::file_time_type modified(const fs::path& path) { return fs::last_write_time(path); }

// Follows one production through two engine runs: the first completes eleven jobs and fails the
// last, which is then reset, submitted again and completed. The world is declared before the
// model, so its folder outlives the project stored in it.
TEST(ProductionWithTheEngine, JobsRunAndTheirStatesComeBack) {
  ASSERT_NE(ProductionDriverManager::instance().driver("LVX"), nullptr);
  EngineWorld world;
  Model model(world);
  Production& production = *model.production;
  ASSERT_EQ(production.submit(world.queue()), 0);

  // The production-level files are there before the first job file.
  const fs::path pending = KVT::jobFolder(world.queue(), 1, KVT::kNormalPriority);
  std::vector<fs::path> queued;
  for (const auto& entry : fs::directory_iterator(pending)) queued.push_back(entry.path());
  ASSERT_EQ(queued.size(), static_cast<std::size_t>(kTiles));
  // Oldest first, so that queued.front() is the earliest job file. The comparisons below accept
  // equal times, since files written close together may carry the same timestamp.
  std::sort(queued.begin(), queued.end(),
            [](const fs::path& a, const fs::path& b) { return modified(a) < modified(b); });
  const fs::path out = world.path() / "out";
  ASSERT_TRUE(fs::exists(out / "metadata.xml"));
  ASSERT_TRUE(fs::exists(production.sceneFilePath()));
  EXPECT_LE(modified(out / "metadata.xml"), modified(queued.front()));
  EXPECT_LE(modified(production.sceneFilePath()), modified(queued.front()));
  EXPECT_EQ(production.status(), JobStatus::Pending);
  MasterStatusMonitor::instance().addBlock(&production);

  // Each worker prints what it reads of its definition, runs until the test lets it go, and the
  // last tile's worker fails.
  lvx::testing::writeFile(world.path() / "script",
                          "definition JobDefinition.Project.Block.Reconstruction.Production."
                          "DriverName\n"
                          "definition JobDefinition.Project.Block.Reconstruction.Layout.Tile.Name\n"
                          "definition JobDefinition.Project.Block.Reconstruction.Production.Job."
                          "ItemPath\n"
                          "send Running 40 Exporting\n"
                          "wait-for " +
                              (world.path() / "go").string() +
                              "\n"
                              "exit-if-exists fail 1\n"
                              "send Completed\nexit 0\n");
  ProductionJob& last = *production.jobs().back();
  // The script is the same for all twelve workers; this file, present only in the last job's
  // folder, is what makes that one exit with 1.
  lvx::testing::writeFile(last.directory() / "fail", "");
  // Set before the engine starts, because a process gets its environment at its start. It stays
  // set until the test ends, so the second run uses the same script.
  lvx::testing::ScopedVariable script("LVX_TEST_WORKER_SCRIPT", (world.path() / "script").c_str());
  world.start({world.queue().string(), "--type", "TileProduction"});

  // The monitor's thread sees the first job running, and so does a refresh of the production.
  ProductionJob& first = *production.jobs().front();
  // (The engine says Running before the worker's first feedback arrives.)
  EXPECT_TRUE(EngineWorld::eventually([&] {
    // Polled, because the feedback arrives from other processes. The workers wait for "go", so the
    // first job cannot complete before its 40 percent has been seen.
    production.syncJobStatuses();
    return first.status() == JobStatus::Running && first.progress() == 40;
  })) << lvx::testing::readFile(world.path() / "engine.log");
  EXPECT_EQ(production.status(), JobStatus::Running);
  // The refresh must agree with what the sync has already found: same states, same progress.
  production.updateJobStatuses();
  EXPECT_EQ(first.status(), JobStatus::Running);
  EXPECT_EQ(production.status(), JobStatus::Running);
  EXPECT_EQ(first.progress(), 40);
  EXPECT_EQ(first.feedbackMessage(), "Exporting");

  // Releases the waiting worker, and those started later find the file already there, so one write
  // serves all twelve jobs.
  lvx::testing::writeFile(world.path() / "go", "");
  const lvx::testing::EngineRun run = world.wait();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The engine's exit does not prove that the monitor has caught up, so the final states are
  // polled as well.
  EXPECT_TRUE(EngineWorld::eventually([&] {
    production.syncJobStatuses();
    return first.status() == JobStatus::Completed && last.status() == JobStatus::Failed;
  }));
  production.updateJobStatuses();
  for (const auto& job : production.jobs()) {
    if (job.get() == &last) continue;
    EXPECT_EQ(job->status(), JobStatus::Completed) << job->name();
    // The log must hold the values the worker read from its own definition; the tile name and item
    // path differ from job to job, so a mixed-up definition would show here.
    const std::string log = lvx::testing::readFile(job->logFilePath());
    EXPECT_NE(log.find("Production.DriverName: LVX"), std::string::npos) << log;
    EXPECT_NE(log.find("Layout.Tile.Name: " + job->name()), std::string::npos) << log;
    EXPECT_NE(log.find("Job.ItemPath: " + (fs::path(model.block->id()) / model.recons->id() /
                                           production.id() / job->name())
                                              .string()),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(last.status(), JobStatus::Failed);
  // One failed job out of twelve is enough to make the whole production Failed.
  EXPECT_EQ(production.status(), JobStatus::Failed);

  // The failed job is reset: its three files go, its job file stays in "Failed".
  const std::string failedName = last.jobName();
  // The paths and the job name are copied before the reset, so the checks after it look at the old
  // files whatever the job returns by then.
  const fs::path files[] = {last.feedbackFilePath(), last.definitionFilePath(), last.logFilePath()};
  for (const fs::path& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(production.resetJobs());
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(world.queue() / "Failed" / failedName));
  EXPECT_EQ(last.status(), JobStatus::NotSubmitted);

  // Submitted again (a second later at least), it gets new names and completes.
  fs::remove(last.directory() / "fail");
  // 1100 ms is more than a full second, so the second submission falls in a later whole second
  // than the first, as the check for a new name needs.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(production.submit(world.queue()), 0);
  EXPECT_NE(last.jobName(), failedName);
  const lvx::testing::EngineRun again =
      world.run({world.queue().string(), "--type", "TileProduction"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  production.updateJobStatuses();
  EXPECT_EQ(production.status(), JobStatus::Completed);
}

}  // namespace
