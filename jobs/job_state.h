#pragma once

#include <filesystem>
#include <string>

#include "jobs/file_time.h"
#include "jobs/job_feedback.h"
#include "jobs/job_status.h"

namespace MasterKernel {

// How a job state refreshes: AT jobs keep the whole feedback and the time of the queue scan that
// last placed them; production jobs keep status, message and progress and stamp each refresh.
enum class JobStateForm { AT, Production };

// What the desktop program knows of one submitted job, refreshed from the job's feedback file and
// from where its job file lies in the queue. The time works as a version: a copy replaces a state
// only when it is not older.
struct JobState {
  JobStatus status = JobStatus::Unknown;
  FileTime time = 0;
  JobFeedback feedback;
  std::filesystem::path jobQueuePath;  // empty: the local job queue
  std::filesystem::path feedbackFilePath;
  std::string jobFileName;
  JobStateForm form = JobStateForm::AT;

  // Refreshes status, time and feedback. Completed and NotSubmitted stay as they are. A missing
  // feedback file makes the job NotSubmitted; one that exists but cannot be read (a writer holds
  // it, a share hiccups) leaves the state unchanged, so a live job is never offered for
  // resubmission. "Running" and "Completed" are taken as they are, with the feedback file's time
  // when it is newer than the state's; otherwise the job file's folder
  // decides: back in "Pending" means Pending, an "Unprocessed" job is Running once its file lies
  // in "Running" and Cancelled once it has left both. With `askWatcher` and a running watcher the
  // folder comes from the watcher's last scan, whose time the state takes.
  void update(bool askWatcher);

  // A new job to follow: its paths, status Unknown.
  void setPaths(const std::filesystem::path& queuePath, const std::string& fileName,
                const std::filesystem::path& feedbackPath);
};

}  // namespace MasterKernel
