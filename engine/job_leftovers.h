#pragma once

// What a killed engine or worker leaves behind: the job's worker folder, in the engine's
// temporary root, and the lock files of the caches that the job's worker shares with the other
// jobs of its project.

#include <filesystem>
#include <string>

#include "jobs/job.h"

namespace lvx::engine {

// The mark of the job that a worker folder serves: an empty file in the folder whose name holds
// the job file's (so that it takes no room on a full disk), locked for as long as its engine runs
// the job. Removed with the folder, or by remove() at the job's end when the folder is kept.
class JobFolderMark {
 public:
  JobFolderMark() = default;
  ~JobFolderMark();
  JobFolderMark(const JobFolderMark&) = delete;
  JobFolderMark& operator=(const JobFolderMark&) = delete;

  // False when the mark cannot be written (the job runs all the same).
  bool create(const std::filesystem::path& folder, const std::string& jobFileName);
  void remove();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes the folders of `root` whose mark names the job file and that no live engine holds, with
// the feedback channels of their names; returns how many.
int removeWorkerFolders(const std::filesystem::path& root, const std::string& jobFileName);

// Removes the lock files (".lock") below the folders that the job's worker shares with the other
// jobs of its project (Job::sharedFolders) that no live process holds; returns how many.
int removeStaleLocks(const KVT::Job& job);

}  // namespace lvx::engine
