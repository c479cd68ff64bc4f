#include "jobs/job_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "testing/capture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using MasterKernel::JobQueueManager;
using MasterKernel::JobState;
using MasterKernel::JobStateForm;
using MasterKernel::JobStatus;

const char kJobFile[] = "job_20150201T100000_p_Block_1_AT.xml";

std::string feedbackText(const std::string& word) {
  return "<?xml version=\"1.0\"?><Feedback version=\"1.0\"><Status>" + word +
         "</Status><Message>m</Message><Progress>40</Progress></Feedback>";
}

class JobStateTest : public ::testing::Test {
 protected:
  JobStateTest() { KVT::createJobQueue(queue()); }
  fs::path queue() const { return dir_ / "queue"; }
  fs::path feedback() const { return dir_ / "feedback_job.xml"; }
  void placeJob(const std::string& folder) const {
    for (const char* f : {"Pending/High", "Running", "Cancelled", "Failed", "Completed"})
      fs::remove(queue() / f / kJobFile);
    if (!folder.empty()) writeFile(queue() / folder / kJobFile, "");
  }
  JobState state(JobStatus status) const {
    JobState s;
    s.setPaths(queue(), kJobFile, feedback());
    s.status = status;
    return s;
  }
  TempDir dir_;
};

TEST_F(JobStateTest, RefreshFromFeedbackAndQueueFolder) {
  struct Case {
    const char* word;    // feedback status word; "" for no feedback file
    const char* folder;  // where the job file lies; "" for nowhere
    JobStatus before;
    JobStatus after;
    bool stampedByFeedback = false;
  };
  const Case cases[] = {
      {"Unprocessed", "Pending/High", JobStatus::Pending, JobStatus::Pending},
      {"Unprocessed", "Running", JobStatus::Pending, JobStatus::Running},
      {"Unprocessed", "Cancelled", JobStatus::Pending, JobStatus::Cancelled},
      {"Unprocessed", "", JobStatus::Pending, JobStatus::Cancelled},
      {"Interrupted", "Pending/High", JobStatus::Running, JobStatus::Pending},
      {"Interrupted", "Running", JobStatus::Running, JobStatus::Cancelled},
      {"Failed", "Failed", JobStatus::Running, JobStatus::Failed},
      {"Failed", "Pending/High", JobStatus::Failed, JobStatus::Pending},
      {"Running", "Cancelled", JobStatus::Pending, JobStatus::Running, true},
      {"Completed", "Completed", JobStatus::Running, JobStatus::Completed, true},
      {"Cancelled", "", JobStatus::Unknown, JobStatus::Cancelled},
      // Final states are never read again.
      {"Failed", "Failed", JobStatus::Completed, JobStatus::Completed},
      {"Running", "Running", JobStatus::NotSubmitted, JobStatus::NotSubmitted},
      // No feedback file: the job was never submitted.
      {"", "Pending/High", JobStatus::Pending, JobStatus::NotSubmitted},
  };
  lvx::testing::Quiet quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " in " + c.folder);
    fs::remove(feedback());
    if (*c.word) writeFile(feedback(), feedbackText(c.word));
    const MasterKernel::FileTime written = MasterKernel::currentFileTime();
    placeJob(c.folder);
    JobState s = state(c.before);
    s.update(false);
    EXPECT_EQ(s.status, c.after);
    // An AT state is stamped by its owner or a scan, and by the engine's feedback file when that
    // says Running or Completed.
    if (c.stampedByFeedback) {
      EXPECT_LE(s.time, written);
      EXPECT_GT(s.time, written - 10'000'000) << "within a second of the write";
    } else {
      EXPECT_EQ(s.time, 0);
    }
  }
  quiet.finish();
}

TEST_F(JobStateTest, FeedbackIsKeptWithTheState) {
  writeFile(feedback(),
            "<Feedback><Status>Completed</Status><NumberOfPhotos>11</NumberOfPhotos>"
            "<PositioningLevel>Relative</PositioningLevel></Feedback>");
  JobState s = state(JobStatus::Running);
  s.update(false);
  EXPECT_EQ(s.status, JobStatus::Completed);
  EXPECT_EQ(s.feedback.numberOfPhotos, 11);
  EXPECT_EQ(s.feedback.positioningLevel, 2);

  // The production form keeps three keys and stamps every refresh.
  JobState p = state(JobStatus::Running);
  p.form = JobStateForm::Production;
  const auto before = MasterKernel::currentFileTime();
  p.update(false);
  EXPECT_EQ(p.status, JobStatus::Completed);
  EXPECT_FALSE(p.feedback.numberOfPhotos);
  EXPECT_GE(p.time, before);
}

TEST_F(JobStateTest, AFeedbackFileThatCannotBeReadKeepsTheState) {
  placeJob("Running");
  lvx::testing::Quiet quiet;
  for (const std::string text : {"", "<Feedback><Status>Runn", "<Feedback><Status>running</Status>",
                                 "<Other><Status>Running</Status></Other>"}) {
    SCOPED_TRACE(text);
    writeFile(feedback(), text);
    JobState s = state(JobStatus::Running);
    s.feedback.progress = 30;
    s.update(false);
    EXPECT_EQ(s.status, JobStatus::Running) << "a live job is never offered for resubmission";
    EXPECT_EQ(s.feedback.progress, 30);
  }
  // Missing, the file means NotSubmitted, and stays so after it appears.
  fs::remove(feedback());
  JobState s = state(JobStatus::Running);
  s.update(false);
  EXPECT_EQ(s.status, JobStatus::NotSubmitted);
  writeFile(feedback(), feedbackText("Running"));
  s.update(false);
  EXPECT_EQ(s.status, JobStatus::NotSubmitted);
  // An empty feedback path is a missing file.
  JobState none;
  none.status = JobStatus::Pending;
  none.update(false);
  EXPECT_EQ(none.status, JobStatus::NotSubmitted);
  quiet.finish();
}

TEST_F(JobStateTest, TheWatchersScanAnswersWithItsTime) {
  writeFile(feedback(), feedbackText("Unprocessed"));
  placeJob("Running");
  auto& watched = JobQueueManager::instance().jobQueue(queue()).d();
  watched.startWatcher();
  const auto end = std::chrono::steady_clock::now() + 30s;
  JobState s;
  do {
    std::this_thread::sleep_for(10ms);
    s = state(JobStatus::Pending);
    s.update(true);
  } while (s.status != JobStatus::Running && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(s.status, JobStatus::Running);
  MasterKernel::FileTime scan = 0;
  watched.cachedJobStatus(kJobFile, &scan);
  EXPECT_GT(s.time, 0);
  EXPECT_LE(s.time, scan) << "the time of the scan it came from";

  // Without the watcher's help the folders are looked up directly.
  placeJob("Pending/High");
  JobState direct = state(JobStatus::Running);
  direct.update(false);
  EXPECT_EQ(direct.status, JobStatus::Pending);
  watched.stopWatcher();
}

}  // namespace
