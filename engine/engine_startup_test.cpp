// LVXEngine from its start to its main loop, and its main loop on queues without work for it.
#include <gtest/gtest.h>

#include "core/application.h"
#include "core/environment.h"
#include "core/user_environment.h"
#include "engine/engine_options.h"
#include "engine/engine_testing.h"
#include "jobs/engine_lock.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::EngineWorld;
using lvx::testing::ScopedVariable;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(EngineStartUp, AnswersAndRefusals) {
  EngineWorld world;
  auto run = world.run({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // The run's output holds standard output and error together, so this equality also proves that
  // nothing was written to the error stream.
  EXPECT_EQ(run.output, "3.1.1.3788\n");

  run = world.run({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.output, "Welcome to Lumivox version 3.1.1.3788"));
  EXPECT_FALSE(contains(run.output, "--queue")) << "no usage text";

  // Type names are matched by case: "at" is refused here, while "AT" is accepted further down.
  run = world.run({world.queue().string(), "--type", "at"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "Error: ")) << run.output;
  EXPECT_FALSE(fs::exists(world.queue())) << "refused before it looks at the queue";

  EXPECT_EQ(world.run({"a", "b"}).exitCode, 1);
  EXPECT_EQ(world.run({"--no-such-option"}).exitCode, 1);

  // Commas, semicolons and blanks all separate types. The empty field between the two commas
  // yields nothing, while order and duplicates are kept, so the list reads AT, TileProduction, AT.
  // A blank follows each name, hence the one before the line end.
  run = world.run({world.queue().string(), "--type", "AT,,TileProduction; AT"});
  EXPECT_TRUE(contains(run.output, "Processing the following job types: AT TileProduction AT \n"))
      << run.output;
}

TEST(EngineStartUp, OneEnginePerMachine) {
  EngineWorld world;
  // Declared after the world, whose constructor points TMPDIR at its own machine folder; the lock
  // taken here is therefore the one the started engine meets, not that of the real machine.
  KVT::EngineLock other;
  ASSERT_TRUE(other.acquire()) << "the world's machine lock is free";
  // Even options that only print an answer are refused while the lock is held, and the refusal is
  // the whole output.
  for (const char* argument : {"--version", "--help"}) {
    const auto run = world.run({argument});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "Error: Another Engine instance is running\n");
  }
  other.release();
  EXPECT_EQ(world.run({"--version"}).exitCode, 0);
}

// The engine that holds the machine tells this user's other programs which queue it serves, for
// as long as it runs.
TEST(EngineStartUp, RecordsItsQueueWhileItHoldsTheMachine) {
  EngineWorld world;
  // The worker's script holds the job until this file exists, which keeps the engine running while
  // the test looks at its record. The job is submitted before the start because an engine without
  // eligible jobs ends at once.
  const fs::path go = world.path() / "go";
  const auto job = world.submit({"a"}, "wait-for " + go.string());
  EXPECT_FALSE(KVT::EngineLock::runningEngineQueue());
  world.start({world.queue().string(), "--type", "AT"});
  // start() returns once the process is launched, perhaps before the record is written, so the
  // test polls for it. The record holds the absolute path.
  EXPECT_TRUE(EngineWorld::eventually(
      [&] { return KVT::EngineLock::runningEngineQueue() == fs::absolute(world.queue()); }));
  lvx::testing::writeFile(go, "");
  EXPECT_EQ(world.wait().exitCode, 0);
  EXPECT_EQ(world.folderOf(job), "Completed");
  EXPECT_FALSE(KVT::EngineLock::runningEngineQueue()) << "an ended engine's record is none";
}

// Without the install variable every job type is handled by the workers beside the engine: a
// copy of the engine in the world's install runs its test worker.
TEST(EngineStartUp, WithoutTheInstallVariableTheWorkersBesideTheEngineRun) {
  EngineWorld world;
  // Must come after the world, which sets this variable to its install folder; the later
  // declaration overrides that and is undone first.
  ScopedVariable noInstall("LVX_QORV", nullptr);
  // The world's constructor has put the links to the test worker in this folder, so the copy finds
  // them beside itself.
  const fs::path engine = world.path() / "install/bin/LVXEngine";
  fs::copy_file(LVX_ENGINE, engine);
  world.useEngine(engine);
  const auto job = world.submit({"a"}, "exit 0");
  const auto run = world.runQueue();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output,
                       "Processing the following job types: AT TileProduction "
                       "RasterProduction \n"))
      << run.output;
  EXPECT_FALSE(contains(run.output, "LVX_QORV")) << run.output;
  EXPECT_EQ(world.folderOf(job), "Completed") << run.output;
  EXPECT_EQ(world.runs().size(), 1u);
}

TEST(EngineStartUp, WithoutAQueueTheLocalQueueIsUsed) {
  EngineWorld world;
  // Uses run() because runQueue() would pass the world's queue as first argument. The world also
  // unsets the queue variable and starts without stored user values, which leaves only the local
  // queue.
  const auto run = world.run({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The folder name ends in the effective user id, which the engine inherits from the test: for
  // user 1000 it ends in "-1000".
  const fs::path local =
      world.path() / "temp" / ("Korvath-" + std::to_string(::geteuid())) / "Lumivox/LocalJobQueue";
  EXPECT_TRUE(fs::is_directory(local / "Pending/High"));
  EXPECT_TRUE(contains(run.output, "Starting Engine on job queue \"" + local.string() + "\""));
}

// The user's default job queue directory, as the settings tool stores it, is the queue of an
// engine started without one; a value in the engine's own environment wins over it.
TEST(EngineStartUp, WithoutAQueueTheUsersDefaultQueueIsUsed) {
  EngineWorld world;
  const fs::path stored = world.path() / "stored queue";
  ASSERT_TRUE(
      KVT::setUserEnvironmentVariable(lvx::engine::jobQueueVariableName(), stored.string()));
  auto run = world.run({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // No job was submitted, so this folder shows that the engine itself laid out the queue.
  EXPECT_TRUE(fs::is_directory(stored / "Pending/High"));
  EXPECT_TRUE(contains(run.output, "Starting Engine on job queue \"" + stored.string() + "\""))
      << run.output;

  const fs::path given = world.path() / "environment queue";
  // The stored value stays in place, so the second run has both to choose from.
  ScopedVariable variable("LVX_QORV_JOBQUEUE", given.c_str());
  run = world.run({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::is_directory(given / "Pending/High"));
  EXPECT_TRUE(contains(run.output, "Starting Engine on job queue \"" + given.string() + "\""))
      << run.output;
}

TEST(EngineStartUp, BadTemporaryRootAndUnwritableQueue) {
  EngineWorld world;
  lvx::testing::writeFile(world.path() / "file", "");
  auto run = world.runQueue({"--type", "AT", "--tmp", (world.path() / "file").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(
      run.output, "Error: \"" + (world.path() / "file").string() + "\" is not a valid directory"))
      << run.output;

  // The engine cannot describe itself in the queue.
  KVT::createJobQueue(world.queue());
  const std::string host = KVT::hostName().value_or("");
  // A directory takes the name the engine needs for a file, so writing fails even for root, whom
  // permission bits would not stop.
  fs::create_directories(world.queue() / "Engines" / (host + ".xml.part"));
  run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(contains(run.output, "Error: Failed to create Engine information\n")) << run.output;
  EXPECT_EQ(world.channelCount(), 0u);
}

TEST(EngineLoop, AnEmptyQueueLeavesNothingBehind) {
  EngineWorld world;
  const auto run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(contains(run.output, "] Starting Engine on job queue \"" + world.queue().string()));
  // Only the seconds are left open, so the run must take less than a minute.
  EXPECT_TRUE(contains(
      run.output, "] Ending Engine on job queue \"" + world.queue().string() + "\" after 00:00:"));
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u);
  EXPECT_EQ(world.channelCount(), 0u);
  const fs::path root =
      world.path() / "temp" / ("Korvath-" + std::to_string(::geteuid())) / "Lumivox";
  for (const auto& entry : fs::directory_iterator(root))
    EXPECT_EQ(entry.path().filename(), "Channels") << "no job folder is left";
}

TEST(EngineLoop, SignalFilesAtStart) {
  EngineWorld world;
  // An eligible job is waiting, so an engine that leaves it pending was stopped by the signal file
  // and not by an empty queue.
  const auto job = world.submit({"a"}, "exit 0");
  const fs::path engines = world.queue() / "Engines";
  const std::string host = KVT::hostName().value_or("");

  lvx::testing::writeFile(engines / (host + ".pause"), "");
  auto run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.output, "] Entering paused mode\n"));
  EXPECT_TRUE(fs::exists(engines / (host + ".pause"))) << "the pause file stays";
  EXPECT_EQ(world.folderOf(job), "Pending/Normal");
  // The engine leaves the pause file in place; without this removal the next run could end because
  // of it, and the close file would not be tested.
  fs::remove(engines / (host + ".pause"));

  lvx::testing::writeFile(engines / (host + ".close"), "");
  run = world.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(fs::exists(engines / (host + ".close"))) << "the close file is taken away";
  EXPECT_EQ(world.folderOf(job), "Pending/Normal");
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u);
  // Covers both runs: neither started a worker.
  EXPECT_TRUE(world.runs().empty());
}

}  // namespace
