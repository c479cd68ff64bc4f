#include "engine/job_recovery.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/file_ops.h"
#include "core/property_tree.h"
#include "engine/job_leftovers.h"
#include "engine/timed_line.h"
#include "jobs/job.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"

namespace lvx::engine {

namespace fs = std::filesystem;
using MasterKernel::JobStatus;

namespace {

std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

std::vector<std::string> runningJobNames(const fs::path& queue) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(KVT::jobFolder(queue, static_cast<int>(JobStatus::Running)), ec),
       end;
       !ec && it != end; it.increment(ec))
    if (KVT::isJobFileName(it->path())) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the job the feedback of an interrupted run and puts it back; false when another engine
// took it first or it cannot be done (said on the error stream).
bool putBack(const fs::path& queue, KVT::Job& job) {
  // The feedback goes first: once back in "Pending" the job may be claimed at once, and a claim
  // that read the dead run's "Running" would delete the job as obsolete.
  if (const auto feedback = job.feedbackFilePath()) {
    KVT::Feedback tree;
    KVT::makeInterruptedFeedback(tree, "The job was interrupted.");
    if (!KVT::savePropertyTreeLocked(tree, *feedback, KVT::kFileTimeout)) {
      // Kept where the user can see it, never lost, rather than tried again every cycle.
      std::cerr << "Error: Failed to save job feedback to \"" << feedback->string() << "\""
                << std::endl;
      if (!KVT::moveJobToFailed(queue, job))
        std::cerr << "Error: Failed to set job status to \"Failed\"" << std::endl;
      return false;
    }
  }
  std::ostringstream lostRace;
  return KVT::resubmitJob(queue, job, KVT::kNormalPriority, lostRace);
}

}  // namespace

int recoverAbandonedJobs(const fs::path& queue, const EngineInfo& self,
                         const std::string& runningJob, bool atStart,
                         const fs::path& temporaryRoot) {
  const auto now = modified(self.descriptionPath());
  if (!now) return 0;
  const auto untouched = [limit = *now - kEngineLivenessMargin](const fs::path& path) {
    const auto time = modified(path);
    return !time || *time < limit;
  };
  const fs::path running = KVT::jobFolder(queue, static_cast<int>(JobStatus::Running));
  int recovered = 0;
  std::set<std::string> goneHosts;
  for (const std::string& name : runningJobNames(queue)) {
    if (name == runningJob) continue;
    const fs::path path = running / name;
    // A live engine's job is refreshed within the margin: only the others are read.
    if (!atStart && !untouched(path)) continue;
    KVT::Job job;
    std::ostringstream ignored;
    if (!job.load(path, ignored)) continue;
    const bool ownHost = atStart && !self.hostName.empty() && job.runHostName == self.hostName;
    // Looked at again after the read, just before the claim.
    if (!ownHost && !(untouched(path) && untouched(engineDescriptionPath(queue, job.runHostName))))
      continue;
    const std::string host = job.runHostName;  // cleared by the put back
    if (!putBack(queue, job)) continue;
    ++recovered;
    if (!ownHost) goneHosts.insert(host);
    printTimedLine("Job \"" + job.stem() + "\" of the Engine on \"" + host +
                   "\", which is gone, put back into the queue");
    const int folders = temporaryRoot.empty() ? 0 : removeWorkerFolders(temporaryRoot, name);
    const int locks = removeStaleLocks(job);
    if (folders > 0 || locks > 0)
      printTimedLine("Removed what it left: " + std::to_string(folders) + " worker folder(s), " +
                     std::to_string(locks) + " lock file(s)");
  }
  for (const std::string& host : goneHosts) {
    const fs::path description = engineDescriptionPath(queue, host);
    std::error_code ec;
    if (untouched(description) && fs::remove(description, ec))
      printTimedLine("Description of the Engine on \"" + host + "\" removed");
  }
  return recovered;
}

}  // namespace lvx::engine
