#include "jobs/job_state.h"

#include <system_error>

#include "jobs/job_queue_client.h"

namespace fs = std::filesystem;

namespace MasterKernel {

namespace {

// True only when the file is known to be absent; a file that cannot be examined may still exist.
bool knownMissing(const fs::path& path) {
  if (path.empty()) return true;
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory;
  return !fs::exists(status);
}

}  // namespace

void JobState::setPaths(const fs::path& queuePath, const std::string& fileName,
                        const fs::path& feedbackPath) {
  jobQueuePath = queuePath;
  jobFileName = fileName;
  feedbackFilePath = feedbackPath;
  status = JobStatus::Unknown;
}

void JobState::update(bool askWatcher) {
  if (status == JobStatus::Completed || status == JobStatus::NotSubmitted) return;
  if (form == JobStateForm::Production) time = currentFileTime();
  JobFeedback read;
  const bool readable = form == JobStateForm::Production ? readJobFeedback(read, feedbackFilePath)
                                                         : read.read(feedbackFilePath);
  if (!readable) {
    if (knownMissing(feedbackFilePath)) {
      feedback.clear();
      status = JobStatus::NotSubmitted;
    }
    return;
  }
  feedback = read;
  const JobStatus reported = *feedback.status;
  if (reported == JobStatus::Running || reported == JobStatus::Completed) {
    status = reported;
    return;
  }
  JobQueue& queue = JobQueueManager::instance().jobQueue(jobQueuePath);
  JobStatus located;
  if (askWatcher && queue.d().isWatching()) {
    FileTime scan = 0;
    located = queue.d().cachedJobStatus(jobFileName, &scan);
    time = scan;
  } else {
    located = queue.locateJob(jobFileName, status, JobStatus::Pending | JobStatus::Running);
  }
  if (located == JobStatus::Pending)
    status = JobStatus::Pending;
  else if (reported == JobStatus::NotSubmitted)
    status = located == JobStatus::Running ? JobStatus::Running : JobStatus::Cancelled;
  else
    status = reported;
}

}  // namespace MasterKernel
