#include "jobs/job_state.h"

#include <sys/stat.h>

#include <algorithm>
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

// When the file was last written, as a state's time; 0 when it cannot be examined.
FileTime modificationTime(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  const auto since =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return toFileTime(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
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
    // The engine's word is as new as its file. A copy whose last scan predates the item's own
    // stamp would otherwise keep that older time once the job has ended, and never be taken.
    time = std::max(time, modificationTime(feedbackFilePath));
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
