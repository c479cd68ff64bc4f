#include "jobs/local_engine_controller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "core/environment.h"
#include "jobs/engine_lock.h"
#include "jobs/job_queue_client.h"
#include "jobs/job_queue_testing.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::feedbackOf;
using lvx::testing::Quiet;
using lvx::testing::ScopedVariable;
using lvx::testing::submitTestJob;
using lvx::testing::TempDir;
using lvx::testing::TestJobDescription;
using MasterKernel::JobQueueManager;
using MasterKernel::LocalEngineController;

// A test install whose bin/LVXEngine is the probe, named by LVX_QORV before anything of the
// process asks for the install folder.
class ControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_ = new TempDir;
    fs::create_directories(*install_ / "bin");
    fs::create_symlink(ENGINE_PROBE, *install_ / "bin/LVXEngine");
    ::setenv("LVX_QORV", install_->path().c_str(), 1);
    ASSERT_EQ(KVT::installationDirectory(), install_->path());
  }
  static void TearDownTestSuite() { delete install_; }

  ControllerTest() {
    local_ = JobQueueManager::instance().localJobQueue()->directory();
    KVT::createJobQueue(local_);
  }

  // The probe's arguments of each run, in order.
  std::vector<std::vector<std::string>> runs() const {
    std::ifstream in(log_);
    std::vector<std::vector<std::string>> result(1);
    for (std::string line; std::getline(in, line);) {
      if (line == "--")
        result.emplace_back();
      else
        result.back().push_back(line);
    }
    result.pop_back();
    return result;
  }

  // Runs the engine with this exit code and waits for the controller to handle its end.
  std::string runEngine(int exitCode, const std::string& types = "AT") {
    ScopedVariable code("LVX_TEST_ENGINE_EXIT", std::to_string(exitCode).c_str());
    Quiet quiet;
    EXPECT_TRUE(controller_.start(types));
    controller_.waitForEngine();
    EXPECT_FALSE(controller_.running());
    return quiet.finish();
  }

  fs::path job(const KVT::Job& job, const char* folder) const {
    return local_ / folder / job.jobFilePath.filename();
  }

  static TempDir* install_;
  TempDir dir_;
  ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  // The machine's engine lock is the test's own: engines of other programs on this machine
  // neither hold the controller back nor keep the jobs.
  ScopedVariable tmpdir_{"TMPDIR", dir_.path().c_str()};
  fs::path log_ = dir_ / "engine.log";
  ScopedVariable logVariable_{"LVX_TEST_ENGINE_LOG", log_.c_str()};
  fs::path local_;
  LocalEngineController controller_;
};

TempDir* ControllerTest::install_ = nullptr;

TEST_F(ControllerTest, StartsTheInstallsEngineOnTheLocalQueueOnceAtATime) {
  const fs::path hold = dir_ / "hold";
  lvx::testing::writeFile(hold, "");
  ScopedVariable holding("LVX_TEST_ENGINE_HOLD", hold.c_str());
  Quiet quiet;
  ASSERT_TRUE(controller_.start("AT"));
  EXPECT_TRUE(controller_.running());
  EXPECT_FALSE(controller_.start("")) << "a second start while the engine runs";
  fs::remove(hold);
  controller_.waitForEngine();
  EXPECT_FALSE(controller_.running());
  ASSERT_TRUE(controller_.start(""));
  controller_.waitForEngine();
  quiet.finish();
  EXPECT_EQ(quiet.out, "start handler\nend handler\nstart handler\nend handler\n");
  const std::string engine = (install_->path() / "bin/LVXEngine").string();
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{
                        {engine, local_.string(), "--type", "AT"}, {engine, local_.string()}}));
}

TEST_F(ControllerTest, AFailedEngineFailsTheWaitingJobsOfEveryType) {
  const fs::path project = dir_ / "project/p.lvp";
  const KVT::Job at = submitTestJob(local_, project, {"at", "AT", KVT::kHighPriority});
  TestJobDescription tile;
  tile.name = "tile";
  tile.type = "TileProduction";
  tile.itemPath = "Block_1/Reconstruction_1/Production_1/Tile_1";
  const KVT::Job production = submitTestJob(local_, project, tile);
  TestJobDescription failed;
  failed.name = "failed";
  failed.type = "RasterProduction";
  failed.itemPath = "Block_1/Reconstruction_1/Production_1/Raster";
  failed.priority = KVT::kLowPriority;
  failed.feedbackStatus = "Failed";
  const KVT::Job alreadyFailed = submitTestJob(local_, project, failed);
  KVT::Feedback own;
  KVT::makeFailureFeedback(own, "Out of memory");
  KVT::savePropertyTreeLocked(own, *alreadyFailed.feedbackFilePath(), KVT::kFileTimeout);
  const KVT::Job orphan = submitTestJob(local_, dir_ / "gone/p.lvp", {"orphan"});
  fs::remove(dir_ / "gone/p.lvp");

  const std::string errors = runEngine(1, "AT");
  for (const KVT::Job* j : {&at, &production, &alreadyFailed}) {
    SCOPED_TRACE(j->jobFilePath.filename().string());
    KVT::Job saved;
    ASSERT_TRUE(saved.load(job(*j, "Failed")));
    EXPECT_FALSE(saved.startTime.is_not_a_date_time());
    EXPECT_FALSE(saved.endTime.is_not_a_date_time());
  }
  EXPECT_EQ(feedbackOf(at), std::make_pair(std::string("Failed"), std::string("Engine failure.")));
  EXPECT_EQ(feedbackOf(production).second, "Engine failure.");
  EXPECT_EQ(feedbackOf(alreadyFailed).second, "Out of memory") << "its own failure stays";
  EXPECT_TRUE(fs::exists(orphan.jobFilePath)) << "a job whose project is gone stays pending";
  EXPECT_NE(errors.find("Ignoring job "), std::string::npos);
}

TEST_F(ControllerTest, JobsStayWhenTheEngineEndsWellOrAnotherEngineServesTheQueue) {
  const KVT::Job a = submitTestJob(local_, dir_ / "p.lvp", {"a"});
  runEngine(0);
  EXPECT_TRUE(fs::exists(a.jobFilePath));
  EXPECT_EQ(feedbackOf(a).first, "Unprocessed");

  // The description of an engine that was killed holds no lock: the jobs are nobody's, and this
  // machine's dead engine is no longer described as serving the queue.
  lvx::testing::writeFile(local_ / "Engines/otherhost.xml", "<Engine/>");
  const KVT::Job b = submitTestJob(local_, dir_ / "p.lvp", {"b"});
  const fs::path own = local_ / "Engines" / (KVT::hostName().value_or("") + ".xml");
  lvx::testing::writeFile(own, "<Engine/>");
  runEngine(1);
  EXPECT_TRUE(fs::exists(job(b, "Failed")));
  EXPECT_EQ(feedbackOf(b).second, "Engine failure.");
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(local_ / "Engines/otherhost.xml")) << "another machine's is not ours";
  fs::remove(local_ / "Engines/otherhost.xml");

  // An engine that cannot even be started counts as failed.
  fs::rename(install_->path() / "bin/LVXEngine", install_->path() / "bin/away");
  runEngine(0);
  fs::rename(install_->path() / "bin/away", install_->path() / "bin/LVXEngine");
  EXPECT_TRUE(fs::exists(job(a, "Failed")));
  EXPECT_EQ(feedbackOf(a).second, "Engine failure.");
}

// A machine runs one engine: while another one holds it, the local engine is started only once
// that one has ended, also when the other took the machine after the local engine started and
// refused it. The waiting jobs are not failed meanwhile.
TEST_F(ControllerTest, TheLocalEngineStartsOnceTheMachinesOtherEngineEnds) {
  const KVT::Job a = submitTestJob(local_, dir_ / "p.lvp", {"a"});
  Quiet quiet;
  auto other = std::make_unique<KVT::EngineLock>();
  ASSERT_TRUE(other->acquire());
  ASSERT_TRUE(controller_.start("AT"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(controller_.running());
  EXPECT_TRUE(controller_.waitingForMachineEngine());
  EXPECT_TRUE(runs().empty()) << "started while the machine was taken";
  other.reset();
  controller_.waitForEngine();
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_FALSE(controller_.waitingForMachineEngine());
  EXPECT_TRUE(fs::exists(a.jobFilePath));

  // The other engine takes the machine while the local one starts: the local one ends with an
  // error (as a refused engine does) and is started again once the machine is free.
  const fs::path hold = dir_ / "hold";
  lvx::testing::writeFile(hold, "");
  {
    ScopedVariable holding("LVX_TEST_ENGINE_HOLD", hold.c_str());
    ScopedVariable code("LVX_TEST_ENGINE_EXIT", "1");
    ASSERT_TRUE(controller_.start("AT"));
    const auto started = [&] { return runs().size() == 2u; };
    for (int k = 0; k < 3000 && !started(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started());
    other = std::make_unique<KVT::EngineLock>();
    ASSERT_TRUE(other->acquire());
    fs::remove(hold);
    for (int k = 0; k < 3000 && !controller_.waitingForMachineEngine(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(controller_.waitingForMachineEngine());
  }
  EXPECT_EQ(runs().size(), 2u);
  other.reset();
  controller_.waitForEngine();
  quiet.finish();
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_TRUE(fs::exists(a.jobFilePath)) << "the jobs waited, never failed";
}

TEST_F(ControllerTest, StartUpPurge) {
  const KVT::Job pending = submitTestJob(local_, dir_ / "p.lvp", {"pending"});
  lvx::testing::writeFile(local_ / "Running/job_running.xml", "");
  lvx::testing::writeFile(local_ / "Completed/job_done.xml", "");

  // Not while an engine that runs describes itself in the queue...
  lvx::testing::writeFile(local_ / "Engines/host.xml", "");
  {
    ScopedVariable tmpdir("TMPDIR", dir_.path().c_str());
    KVT::EngineLock engine;
    ASSERT_TRUE(engine.acquire());
    JobQueueManager::instance().purgeLocalJobQueue();
    EXPECT_TRUE(fs::exists(pending.jobFilePath));
  }
  // ...nor while another desktop program uses it.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    // Its own hold of the local queue, as the other program's manager takes it.
    const int lock = ::open((local_ / "Desktop.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(lock, LOCK_SH);
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  JobQueueManager::instance().purgeLocalJobQueue();
  EXPECT_TRUE(fs::exists(pending.jobFilePath));
  (void)!::write(release[1], &c, 1);
  ::waitpid(other, nullptr, 0);

  // A description left by an engine that is gone does not count. The machine's engine lock is
  // the test's own: engines of other programs on this machine must not keep the jobs.
  {
    ScopedVariable tmpdir("TMPDIR", dir_.path().c_str());
    JobQueueManager::instance().purgeLocalJobQueue();
  }
  EXPECT_FALSE(fs::exists(local_ / "Pending"));
  EXPECT_FALSE(fs::exists(local_ / "Running"));
  EXPECT_TRUE(fs::exists(local_ / "Completed/job_done.xml"));
}

TEST_F(ControllerTest, NothingHappensWithoutATemporaryFolder) {
  const KVT::Job a = submitTestJob(local_, dir_ / "p.lvp", {"a"});
  lvx::testing::writeFile(dir_ / "file", "");
  ScopedVariable broken("TEMP", (dir_ / "file").c_str());
  Quiet quiet;
  JobQueueManager::instance().purgeLocalJobQueue();
  LocalEngineController::failQueuedJobs("Engine failure.");
  quiet.finish();
  EXPECT_TRUE(fs::exists(a.jobFilePath));
}

TEST_F(ControllerTest, AnAbandonedHandlerTouchesNothingWhenItsEngineEnds) {
  const KVT::Job a = submitTestJob(local_, dir_ / "p.lvp", {"a"});
  const fs::path hold = dir_ / "hold";
  lvx::testing::writeFile(hold, "");
  ScopedVariable holding("LVX_TEST_ENGINE_HOLD", hold.c_str());
  ScopedVariable code("LVX_TEST_ENGINE_EXIT", "1");
  Quiet quiet;
  ASSERT_TRUE(controller_.start("AT"));
  controller_.shutdown();
  fs::remove(hold);
  controller_.waitForEngine();
  quiet.finish();
  EXPECT_TRUE(fs::exists(a.jobFilePath)) << "the next start-up settles the queue";
}

}  // namespace
