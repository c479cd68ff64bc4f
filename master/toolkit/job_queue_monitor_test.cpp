/*
 * Checks the job queue window against a real queue folder. The fixture fills it with two engines,
 * three pending jobs and one running job, which is why the bold numbers start as 2, 3, 1, 0. The
 * tests read these numbers from the browser's document, and one of them counts folder opens
 * through inotify to show that a hidden window leaves the queue alone.
 */
#include "master/toolkit/job_queue_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <filesystem>

#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/job_queue_testing.h"
#include "master/toolkit/desktop.h"
#include "testing/gui/desktop_recorder.h"
#include "testing/gui/gui_environment.h"
#include "testing/gui/qt_print.h"
#include "testing/gui/screenshot.h"
#include "testing/temp_dir.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;
using MasterKernel::JobQueueManager;

class JobQueueMonitor : public lvx::testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    queuePath = folders().home / "queue";
    project = folders().home / "project" / "P.lvp";
    // One job of each priority: the pending count must add them all up to 3.
    for (const auto priority : {KVT::kLowPriority, KVT::kNormalPriority, KVT::kHighPriority})
      submit(priority);
    // One job taken by an engine.
    const KVT::Job running = submit(KVT::kNormalPriority);
    // Moving the job file into the folder of running jobs is enough for it to count as running and
    // no longer as pending.
    fs::rename(running.jobFilePath,
               KVT::jobFolder(queuePath, MasterKernel::bit(MasterKernel::JobStatus::Running)) /
                   running.jobFilePath.filename());
    // Engines are counted by their files in this folder, so no engine process is needed.
    for (const char* engine : {"engine_host1_1.xml", "engine_host2_7.xml"})
      lvx::testing::writeFile(queuePath / "Engines" / engine, "<Engine/>");
    queue = &JobQueueManager::instance().jobQueue(queuePath);
  }

  KVT::Job submit(KVT::JobPriority priority) {
    lvx::testing::TestJobDescription description;
    // The number goes up here and is used again for the item path, so the first job is "job1" with
    // "Block_1".
    description.name = "job" + std::to_string(++submitted);
    description.priority = priority;
    description.itemPath = "Block_" + std::to_string(submitted);
    return lvx::testing::submitTestJob(queuePath, project, description);
  }

  QTextBrowser* browser() { return monitor.findChild<QTextBrowser*>("pTextBrowser"); }
  // The texts written in bold, in order.
  QStringList boldTexts() {
    // The rows come as engines, pending, running, failed, so index 1 of the result is the pending
    // count.
    QStringList bold;
    for (QTextBlock block = browser()->document()->begin(); block.isValid(); block = block.next())
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().fontWeight() == QFont::Bold) bold << it.fragment().text();
    return bold;
  }

  fs::path queuePath;
  fs::path project;
  int submitted = 0;
  MasterKernel::JobQueue* queue = nullptr;
  // Built before SetUp runs, so its constructor lists the queues before the fixture has fetched
  // its own.
  Dlg_jobQueueMonitor monitor;
};

TEST_F(JobQueueMonitor, CountsEnginesAndJobsInBoldAndFollowsNewJobs) {
  monitor.setJobQueues({});
  monitor.setCurrentJobQueue(queue);
  monitor.show();
  EXPECT_EQ(monitor.windowTitle(), "Job queue monitor");
  EXPECT_EQ(boldTexts(), QStringList({"2", "3", "1", "0"}));
  const QString text = browser()->toPlainText();
  for (const char* line :
       {"2 engine(s)", "3 pending job(s)", "1 running job(s)", "0 failed job(s)"})
    EXPECT_TRUE(text.contains(line)) << line;
  lvx::testing::saveScreenshot(&monitor, "counts");

  submit(KVT::kHighPriority);
  // The limit of 1500 ms leaves room for one tick of the one-second timer. value(1) gives an empty
  // text instead of failing when the list is too short.
  EXPECT_TRUE(QTest::qWaitFor([&] { return boldTexts().value(1) == "4"; }, 1500))
      << boldTexts().join(' ').toStdString();
}

// Opens of the queue's folders, seen through inotify.
class FolderOpens {
 public:
  // Non-blocking, so that a read with nothing pending returns at once and ends the loop in take().
  // The watches cover the subfolders that exist now, not the queue folder itself or folders made
  // later.
  explicit FolderOpens(const fs::path& queue) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& folder : fs::recursive_directory_iterator(queue))
      if (folder.is_directory()) inotify_add_watch(fd_, folder.path().c_str(), IN_OPEN);
  }
  ~FolderOpens() { ::close(fd_); }
  // Reading removes the events, so a call returns only those since the call before.
  int take() {
    char buffer[4096];
    int events = 0;
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length: a fixed header, then len bytes of name. With a 16-byte header and
        // len 16, the next event starts 32 bytes on.
        at += sizeof(inotify_event) + event->len;
        ++events;
      }
    return events;
  }

 private:
  int fd_;
};

TEST_F(JobQueueMonitor, ReadsNothingWhileHidden) {
  monitor.setJobQueues({queue});
  monitor.setCurrentJobQueue(queue);
  FolderOpens opens(queuePath);
  monitor.show();
  EXPECT_GT(opens.take(), 0);  // the watch sees the counting
  monitor.hide();
  // Drops what was recorded up to hiding; the call after the submission does the same for the
  // opens of submit itself. What is left to count comes from the waiting time alone.
  opens.take();
  submit(KVT::kNormalPriority);
  opens.take();
  // Long enough for at least two ticks of the timer.
  QTest::qWait(2500);
  EXPECT_EQ(opens.take(), 0);
  monitor.show();  // fresh at once
  EXPECT_EQ(boldTexts().value(1), "4");
}

TEST_F(JobQueueMonitor, ListsTheManagersQueuesAndAddsAMissingOne) {
  lvx::testing::TempDir other;
  MasterKernel::JobQueue& second = JobQueueManager::instance().jobQueue(other.path() / "q");
  monitor.setJobQueues({});
  auto* list = monitor.findChild<QComboBox*>("pcbJobQueue");
  QStringList listed;
  for (int i = 0; i < list->count(); ++i) listed << list->itemText(i);
  EXPECT_TRUE(listed.contains(QString::fromStdString(queuePath.string())));
  EXPECT_TRUE(listed.contains(QString::fromStdString((other.path() / "q").string())));
  // The manager's queues must be listed in the order of their paths.
  QStringList sorted = listed;
  sorted.sort();
  EXPECT_EQ(listed, sorted);

  // A given list replaces the manager's queues, so the fixture's queue is now missing. Selecting
  // it appends it at index 1 and makes it current.
  monitor.setJobQueues({&second});
  EXPECT_EQ(list->count(), 1);
  monitor.show();
  monitor.setCurrentJobQueue(queue);
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->currentIndex(), 1);
  EXPECT_EQ(monitor.currentJobQueue(), queue);
  EXPECT_EQ(boldTexts(), QStringList({"2", "3", "1", "0"}));

  list->setCurrentIndex(0);  // refreshed at once, without waiting for the timer
  EXPECT_EQ(monitor.currentJobQueue(), &second);
  EXPECT_EQ(boldTexts(), QStringList({"0", "0", "0", "0"}));
}

TEST_F(JobQueueMonitor, SaysSoWithoutAQueueAndOpensTheFolder) {
  lvx::testing::DesktopRecorder recorder;
  // Desktop opens go to the recorder while this object lives. The recorder is declared first and
  // so outlives it.
  ScopedDesktopHandler scoped(recorder.handler());
  monitor.show();
  monitor.setCurrentJobQueue(nullptr);
  EXPECT_EQ(browser()->toPlainText(),
            "Failed to initialize job queue. Please check software installation.");
  auto* link = monitor.findChild<QLabel*>("plblOpenJobQueueDir");
  emit link->linkActivated("CMD_OPEN");  // no queue: nothing to open
  EXPECT_TRUE(recorder.calls().empty());

  monitor.setCurrentJobQueue(queue);
  // The slot ignores the link's text and opens the folder of the current queue.
  emit link->linkActivated("CMD_OPEN");
  ASSERT_EQ(recorder.calls().size(), 1u);
  EXPECT_EQ(recorder.calls()[0].target, QString::fromStdString(queuePath.string()));
}

}  // namespace
}  // namespace lvx::master
