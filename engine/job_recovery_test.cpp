// Jobs left in "Running" by engines that are gone, put back by the engines that see them.
#include "engine/job_recovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/environment.h"
#include "core/semaphore_file.h"
#include "engine/job_leftovers.h"
#include "jobs/feedback_queue.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_testing.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lvx::engine::engineDescriptionPath;
using lvx::engine::EngineInfo;
using lvx::engine::recoverAbandonedJobs;
using lvx::testing::feedbackOf;
using lvx::testing::TestJobDescription;

constexpr auto kLongAgo = std::chrono::seconds(60);

class JobRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVT::createJobQueue(queue());
    ASSERT_TRUE(self_.create(queue()));
  }

  fs::path queue() const { return dir_ / "queue"; }
  fs::path temporaryRoot() const { return dir_ / "temp"; }

  // A job that the engine of `host` claimed and ran until it stopped refreshing it `age` ago.
  KVT::Job running(const std::string& name, const std::string& host, std::chrono::seconds age,
                   const std::string& feedbackStatus = "Running") {
    TestJobDescription description;
    description.name = name;
    description.itemPath = "Block_" + name;
    description.feedbackStatus = feedbackStatus;
    KVT::Job job = lvx::testing::submitTestJob(queue(), dir_ / "project/p.lvp", description);
    EXPECT_TRUE(KVT::moveJobFile(job, queue() / "Running" / job.jobFilePath.filename()));
    job.runHostName = host;
    job.runUserName = "tester";
    job.startTime = KVT::currentUtcSecond();
    EXPECT_TRUE(job.save());
    fs::last_write_time(job.jobFilePath, fs::file_time_type::clock::now() - age);
    return job;
  }

  // The description of the engine of `host`, last refreshed `age` ago.
  fs::path describe(const std::string& host, std::chrono::seconds age) const {
    const fs::path path = engineDescriptionPath(queue(), host);
    lvx::testing::writeFile(path, "<Engine/>");
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }

  int recover(const std::string& runningJob, bool atStart) {
    int count = 0;
    lvx::testing::capture([&] {
      count = recoverAbandonedJobs(queue(), self_, runningJob, atStart, temporaryRoot());
    });
    return count;
  }

  lvx::testing::TempDir dir_;
  // The feedback channels of this test alone.
  lvx::testing::ScopedVariable temp_{"TEMP", (dir_ / "user").c_str()};
  EngineInfo self_;
};

std::string folderOf(const fs::path& queue, const KVT::Job& job) {
  const auto location = KVT::findJob(queue, job.jobFilePath.filename().string(), 0xFF);
  if (!location) return "";
  std::string folder = KVT::jobStatusFolderName(location->status);
  if (location->priority) folder += std::string("/") + KVT::jobPriorityName(*location->priority);
  return folder;
}

TEST_F(JobRecoveryTest, OnlyJobsOfEnginesGoneArePutBack) {
  const auto zero = std::chrono::seconds(0);
  struct Case {
    const char* name;
    const char* host;  // of the job's engine
    std::chrono::seconds jobAge;
    std::optional<std::chrono::seconds> descriptionAge;  // none: no description
    bool atStart;
    bool putBack;
  };
  const std::string own = self_.hostName;
  const Case cases[] = {
      {"gone", "far", kLongAgo, kLongAgo, false, true},
      {"no-description", "vanished", kLongAgo, std::nullopt, false, true},
      // Alive: a busy engine that is slow to refresh its job's file, or one that refreshes
      // only its description.
      {"slow-job", "busy", kLongAgo, zero, false, false},
      {"fresh-job", "stale", zero, kLongAgo, false, false},
      // Just claimed, not yet saved with its host.
      {"claimed", "", zero, std::nullopt, false, false},
      // This machine's engine lock: a job of this host at the start is of a dead engine.
      {"own-at-start", own.c_str(), zero, zero, true, true},
      {"own-later", own.c_str(), zero, zero, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVT::Job job = running(c.name, c.host, c.jobAge);
    if (c.descriptionAge && c.host != own) describe(c.host, *c.descriptionAge);
    EXPECT_EQ(recover("", c.atStart), c.putBack ? 1 : 0);
    if (c.putBack) {
      EXPECT_EQ(folderOf(queue(), job), "Pending/Normal");
      KVT::Job back;
      ASSERT_TRUE(back.load(queue() / "Pending/Normal" / job.jobFilePath.filename()));
      EXPECT_TRUE(back.runHostName.empty());
      EXPECT_TRUE(back.startTime.is_not_a_date_time());
      EXPECT_EQ(feedbackOf(job), std::make_pair(std::string("Interrupted"),
                                                std::string("The job was interrupted.")));
      EXPECT_EQ(fs::exists(engineDescriptionPath(queue(), c.host)), c.host == own)
          << "the gone engine's description goes with it; this engine's stays";
    } else {
      EXPECT_EQ(folderOf(queue(), job), "Running");
      EXPECT_EQ(feedbackOf(job).first, "Running") << "a live engine's job is never touched";
      EXPECT_EQ(fs::exists(engineDescriptionPath(queue(), c.host)), c.descriptionAge.has_value());
    }
  }
}

TEST_F(JobRecoveryTest, TheEnginesOwnJobAndUnreadableJobFilesStay) {
  const KVT::Job mine = running("mine", self_.hostName, kLongAgo);
  EXPECT_EQ(recover(mine.jobFilePath.filename().string(), true), 0);
  EXPECT_EQ(folderOf(queue(), mine), "Running");

  const fs::path damaged = queue() / "Running" / "job_damaged.xml";
  lvx::testing::writeFile(damaged, "<Job><Type>AT");
  fs::last_write_time(damaged, fs::file_time_type::clock::now() - kLongAgo);
  EXPECT_EQ(recover(mine.jobFilePath.filename().string(), true), 0);
  EXPECT_TRUE(fs::exists(damaged)) << "whose engine cannot be told: never deleted";
}

// A feedback file that is missing or damaged does not stop the job from coming back, with the
// feedback that lets the next engine run it.
TEST_F(JobRecoveryTest, MissingOrDamagedFeedbackIsWrittenAnew) {
  const KVT::Job missing = running("missing", "far", kLongAgo, "");
  const KVT::Job damaged = running("damaged", "far", kLongAgo);
  lvx::testing::writeFile(*damaged.feedbackFilePath(), "<Feedback><Sta");
  EXPECT_EQ(recover("", false), 2);
  for (const KVT::Job* job : {&missing, &damaged}) {
    EXPECT_EQ(folderOf(queue(), *job), "Pending/Normal");
    EXPECT_EQ(feedbackOf(*job).first, "Interrupted");
  }
}

// A job put back leaves no worker folder of its own in the recovering engine's temporary root,
// and no lock file that nobody holds in the folders its project's jobs share. A folder or lock
// that a live process holds, and the folders of other jobs, stay.
TEST_F(JobRecoveryTest, AJobPutBackLeavesNoWorkerFolderNorStaleLocks) {
  const KVT::Job job = running("left", "far", kLongAgo);
  const KVT::Job other = running("other", "busy", kLongAgo);
  describe("busy", std::chrono::seconds(0));
  const std::string name = job.jobFilePath.filename().string();
  const auto folder = [&](const char* queueName, const std::string& jobName) {
    const fs::path path = temporaryRoot() / queueName;
    fs::create_directories(path);
    lvx::testing::writeFile(path / "tmp.log", "log");
    auto mark = std::make_unique<lvx::engine::JobFolderMark>();
    EXPECT_TRUE(mark->create(path, jobName));
    return std::make_pair(path, std::move(mark));
  };
  auto dead = folder("0000-0000-0000-0001", name);
  dead.second.reset();  // its engine is gone: the mark stays, unlocked
  auto live = folder("0000-0000-0000-0002", name);
  auto otherJob = folder("0000-0000-0000-0003", other.jobFilePath.filename().string());
  otherJob.second.reset();
  ASSERT_TRUE(KVT::FeedbackQueue().create("0000-0000-0000-0001"));

  const fs::path projectFiles = dir_ / "project" / "Project files";
  const fs::path stale[] = {projectFiles / "keypoints" / "ab" / "photo.bin",
                            projectFiles / "Block_left" / "cache" / "cd" / "pair.kvt",
                            projectFiles / "Block_left" / "images" / "view_1.jpg"};
  for (const fs::path& guarded : stale) {
    fs::create_directories(guarded.parent_path());
    lvx::testing::writeFile(guarded.string() + ".lock", "");
  }
  const fs::path held = projectFiles / "keypoints" / "ef" / "held.bin";
  KVT::SemaphoreFile holder(held);
  fs::create_directories(held.parent_path());
  ASSERT_TRUE(holder.lock(false, KVT::Timeout::zero()));
  const fs::path elsewhere = projectFiles / "Block_left" / "other" / "file.lock";
  fs::create_directories(elsewhere.parent_path());
  lvx::testing::writeFile(elsewhere, "");

  lvx::testing::Printed printed;
  int count = 0;
  printed = lvx::testing::capture(
      [&] { count = recoverAbandonedJobs(queue(), self_, "", false, temporaryRoot()); });
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(fs::exists(dead.first));
  EXPECT_FALSE(fs::exists(KVT::FeedbackQueue::folder("0000-0000-0000-0001")));
  EXPECT_TRUE(fs::exists(live.first / "tmp.log")) << "held by a live engine";
  EXPECT_TRUE(fs::exists(otherJob.first / "tmp.log")) << "another job's";
  for (const fs::path& guarded : stale)
    EXPECT_FALSE(fs::exists(guarded.string() + ".lock")) << guarded;
  EXPECT_TRUE(fs::exists(held.string() + ".lock")) << "held by a live process";
  EXPECT_TRUE(fs::exists(elsewhere)) << "outside the shared folders";
  EXPECT_NE(printed.out.find("Removed what it left: 1 worker folder(s), 3 lock file(s)"),
            std::string::npos)
      << printed.out;
}

// Two engines that see the same abandoned jobs at the same moment: each job comes back once.
TEST_F(JobRecoveryTest, TwoEnginesRecoveringAtOnceMoveEachJobOnce) {
  constexpr int kJobs = 40;
  std::vector<KVT::Job> jobs;
  for (int i = 0; i < kJobs; ++i) jobs.push_back(running("j" + std::to_string(i), "far", kLongAgo));
  describe("far", kLongAgo);
  int counts[2] = {0, 0};
  lvx::testing::capture([&] {
    std::thread first([&] { counts[0] = recoverAbandonedJobs(queue(), self_, "", false, {}); });
    counts[1] = recoverAbandonedJobs(queue(), self_, "", false, {});
    first.join();
  });
  EXPECT_EQ(counts[0] + counts[1], kJobs);
  EXPECT_EQ(KVT::countRunningJobs(queue()), 0u);
  EXPECT_EQ(KVT::countPendingJobs(queue()), static_cast<std::uint64_t>(kJobs));
}

}  // namespace
