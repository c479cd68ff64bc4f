/*
 * Checks the client side of the job queue against real folders in a scratch directory. The fixture
 * creates a queue and drops empty files into its status folders, so a job's status in these tests
 * is only the folder its file lies in. Direct lookups read the disk at the time of the call, while
 * the watcher tests read the result of its last scan and therefore poll until a background scan
 * has seen a change. The manager tests share one process-wide object, whose queues stay registered
 * from one test to the next.
 */
#include "jobs/job_queue_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "jobs/job_queue.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::JobQueue;
using MasterKernel::JobQueueManager;
using MasterKernel::JobStatus;

// Polls `condition` until it holds or a generous bound has passed.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds bound = 30s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class JobQueueClientTest : public ::testing::Test {
 protected:
  JobQueueClientTest() { KVT::createJobQueue(queue()); }
  fs::path queue() const { return dir_ / "queue"; }
  void place(const char* folder, const std::string& name) const {
    writeFile(queue() / folder / name, "");
  }
  TempDir dir_;
};

TEST_F(JobQueueClientTest, DirectLookups) {
  JobQueue q(queue());
  place("Pending/Low", "job_low.xml");
  place("Running", "job_run.xml");
  place("Failed", "job_failed.xml");
  place("Completed", "job_done.xml");
  place("Cancelled", "job_cancelled.xml");
  place("Archive", "job_old.xml");
  struct Case {
    const char* name;
    JobStatus current;
    std::int32_t mask;
    JobStatus located;
    JobStatus status;  // jobStatus(), all folders
  };
  // The mask covers only the two active folders. With it, locateJob() does not find
  // "job_failed.xml" although jobStatus() reports Failed; with 63 it looks in Running first,
  // because that is `current`, and then finds the file in "Failed".
  const std::int32_t active = JobStatus::Pending | JobStatus::Running;
  const Case cases[] = {
      {"job_low.xml", JobStatus::Running, active, JobStatus::Pending, JobStatus::Pending},
      {"job_run.xml", JobStatus::Running, active, JobStatus::Running, JobStatus::Running},
      {"job_failed.xml", JobStatus::Failed, active, JobStatus::Unknown, JobStatus::Failed},
      {"job_failed.xml", JobStatus::Running, 63, JobStatus::Failed, JobStatus::Failed},
      {"job_done.xml", JobStatus::Unknown, 63, JobStatus::Completed, JobStatus::Completed},
      {"job_cancelled.xml", JobStatus::Pending, active, JobStatus::Unknown, JobStatus::Cancelled},
      {"job_old.xml", JobStatus::Unknown, 63, JobStatus::Unknown, JobStatus::Unknown},
      {"job_missing.xml", JobStatus::Pending, 63, JobStatus::Unknown, JobStatus::Unknown},
      {"", JobStatus::Pending, 63, JobStatus::Unknown, JobStatus::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(q.locateJob(c.name, c.current, c.mask), c.located);
    EXPECT_EQ(q.jobStatus(c.name), c.status);
  }
  EXPECT_EQ(q.pendingJobCount(), 1u);
  EXPECT_EQ(q.runningJobCount(), 1u);
  EXPECT_EQ(q.failedJobCount(), 1u);
  writeFile(queue() / "Engines/host.xml", "");
  EXPECT_EQ(q.engineCount(), 1u);
}

TEST_F(JobQueueClientTest, TheWatcherCachesPendingAndRunningAboutOnceASecond) {
  JobQueue q(queue());
  place("Running", "job_run.xml");
  place("Completed", "job_done.xml");
  // Starts at -1 so that the 0 expected below must have been written by the call.
  MasterKernel::FileTime scan = -1;
  EXPECT_EQ(q.d().cachedJobStatus("job_run.xml", &scan), JobStatus::Unknown) << "no scan yet";
  EXPECT_EQ(scan, 0);
  q.d().startWatcher();
  // A second start while the watcher runs has to be harmless.
  q.d().startWatcher();
  EXPECT_TRUE(q.d().isWatching());
  ASSERT_TRUE(
      eventually([&] { return q.d().cachedJobStatus("job_run.xml") == JobStatus::Running; }));
  MasterKernel::FileTime first = 0;
  // No file has an empty name; the call only serves to fetch the time of the last scan.
  q.d().cachedJobStatus("", &first);
  EXPECT_GT(first, 0);

  place("Pending/High", "job_new.xml");
  // The poll above ended within moments of a scan, so the next one is still most of a second away
  // and the new file cannot be in the cache yet.
  EXPECT_EQ(q.d().cachedJobStatus("job_new.xml"), JobStatus::Unknown) << "not scanned yet";
  ASSERT_TRUE(
      eventually([&] { return q.d().cachedJobStatus("job_new.xml") == JobStatus::Pending; }));
  MasterKernel::FileTime second = 0;
  q.d().cachedJobStatus("job_new.xml", &second);
  // One second is 10'000'000 units, so the bound of 0.9 s leaves some room for timer inaccuracy.
  EXPECT_GE(second - first, 9'000'000) << "scans at most once a second (in 100 ns units)";
  EXPECT_EQ(q.d().cachedJobStatus("job_done.xml"), JobStatus::Unknown)
      << "Completed is not watched";

  // A queue that vanishes: everything is unknown after the next scan.
  fs::remove_all(queue());
  ASSERT_TRUE(
      eventually([&] { return q.d().cachedJobStatus("job_run.xml") == JobStatus::Unknown; }));

  const auto before = std::chrono::steady_clock::now();
  q.d().stopWatcher();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "a stop does not wait out the sleep";
  EXPECT_FALSE(q.d().isWatching());
  // Stopping a watcher that is already stopped must return as well.
  q.d().stopWatcher();
}

TEST_F(JobQueueClientTest, ARestartScansAtOnceWhenTheLastScanIsOld) {
  JobQueue q(queue());
  place("Running", "job_run.xml");
  // With a pause of an hour, only the scan made at the start can fill the cache within the polling
  // bound.
  q.d().setScanInterval(1h);
  q.d().startWatcher();
  ASSERT_TRUE(
      eventually([&] { return q.d().cachedJobStatus("job_run.xml") == JobStatus::Running; }));
  // The watcher is in its hour-long pause here, so this returns in time only because a stop wakes
  // it.
  q.d().stopWatcher();
  EXPECT_EQ(q.d().cachedJobStatus("job_run.xml"), JobStatus::Running) << "a stop keeps the map";
  place("Running", "job_second.xml");
  // Two hours later by the watcher's clock: the next start scans at once.
  q.d().setClock([] { return MasterKernel::currentFileTime() + 2 * 3600 * 10'000'000LL; });
  q.d().startWatcher();
  EXPECT_TRUE(
      eventually([&] { return q.d().cachedJobStatus("job_second.xml") == JobStatus::Running; }));
  q.d().stopWatcher();
}

TEST(JobQueueManager, OneQueuePerDirectory) {
  JobQueueManager& manager = JobQueueManager::instance();
  EXPECT_EQ(&manager, &JobQueueManager::instance());
  JobQueue& a = manager.jobQueue("/srv/queues/main");
  EXPECT_EQ(&manager.jobQueue("/srv/queues/main"), &a);
  // Both spellings split into the same elements as the first request. The three below differ in
  // the case of one element, in an extra element after the last separator, and in the missing
  // leading separator.
  EXPECT_EQ(&manager.jobQueue("\\srv\\queues\\main"), &a);
  EXPECT_EQ(&manager.jobQueue("/srv\\queues/main"), &a);
  EXPECT_NE(&manager.jobQueue("/srv/queues/Main"), &a);
  EXPECT_NE(&manager.jobQueue("/srv/queues/main/"), &a);
  EXPECT_NE(&manager.jobQueue("srv/queues/main"), &a);
  EXPECT_EQ(a.directory(), fs::path("/srv/queues/main"));
}

TEST(JobQueueManager, LocalQueue) {
  TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  JobQueue* local = JobQueueManager::instance().localJobQueue();
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(fs::is_directory(local->directory()));
  EXPECT_EQ(local->directory().filename(), "LocalJobQueue");
  EXPECT_EQ(JobQueue("").directory(), local->directory()) << "an empty directory is the local one";

  writeFile(dir / "file", "");
  // A regular file cannot hold the queue's folders, so the lookup fails even though an earlier
  // call succeeded: the temporary folder is looked up again on each call.
  lvx::testing::ScopedVariable broken("TEMP", (dir / "file").c_str());
  lvx::testing::Quiet quiet;
  EXPECT_EQ(JobQueueManager::instance().localJobQueue(), nullptr);
  quiet.finish();
}

}  // namespace
