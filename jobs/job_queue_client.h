#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/file_time.h"
#include "jobs/job_status.h"

// The desktop program's view of its job queues: one JobQueue per queue directory, owned by the
// process-wide JobQueueManager, answering where a job file lies, counting jobs and engines, and
// keeping a low-priority watcher thread that rescans "Pending" and "Running" at most once a
// second, so that many job states can be refreshed without touching the disk for each.
namespace MasterKernel {

class JobQueue_private;

class JobQueue {
 public:
  // An empty directory means the local job queue ("Error: Cannot find TMP directory" and an empty
  // directory when there is none).
  explicit JobQueue(const std::filesystem::path& directory);
  virtual ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  const std::filesystem::path& directory() const;

  // Where the job file lies among the five status folders; Unknown for an empty name or when it
  // lies in none of them (the "Archive" included).
  JobStatus jobStatus(const std::string& jobFileName) const;
  // Looks in the folders of (mask and `current`) first, then in the other folders of the mask:
  // the status of the folder found, or Unknown.
  JobStatus locateJob(const std::string& jobFileName, JobStatus current, std::int32_t mask) const;

  std::uint64_t pendingJobCount() const;
  std::uint64_t runningJobCount() const;
  std::uint64_t failedJobCount() const;
  std::uint64_t engineCount() const;

  JobQueue_private& d() { return *d_; }
  const JobQueue_private& d() const { return *d_; }

 private:
  std::unique_ptr<JobQueue_private> d_;
};

class JobQueue_private {
 public:
  explicit JobQueue_private(std::filesystem::path directory);
  virtual ~JobQueue_private();

  const std::filesystem::path& directory() const { return directory_; }

  // Starts the watcher unless it runs; the first scan comes at once when the last one is more
  // than an interval old.
  void startWatcher();
  // Stops the watcher and waits for its end (at most the current scan).
  void stopWatcher();
  bool isWatching() const;
  // The status that the last scan recorded for the file name (Pending or Running), Unknown when
  // it did not see it; `scanTime` receives the time of that scan (0 before the first).
  JobStatus cachedJobStatus(const std::string& jobFileName, FileTime* scanTime = nullptr) const;

  // For tests: the pause between two scans (1 s) and the clock of the scan times.
  void setScanInterval(std::chrono::milliseconds interval);
  void setClock(std::function<FileTime()> clock);

 private:
  void watch();

  const std::filesystem::path directory_;
  // File name -> status of one scan, in two flat arrays (the names end to end, and an open
  // hash table over them), since the status monitor asks it for every job it follows.
  class ScannedJobs {
   public:
    ScannedJobs() = default;
    explicit ScannedJobs(const std::map<std::string, std::int32_t>& jobs);
    std::int32_t find(const std::string& name) const;  // 0 when absent
    void swap(ScannedJobs& other) noexcept;
    void clear();

   private:
    struct Slot {
      std::uint64_t hash = 0;
      std::uint32_t offset = 0;
      std::uint32_t length = 0;
      std::int32_t status = 0;  // 0: an empty slot
    };
    std::string names_;
    std::vector<Slot> slots_;
  };
  ScannedJobs jobs_;
  FileTime lastScan_ = 0;
  bool watching_ = false;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::thread thread_;
  std::chrono::milliseconds interval_{1000};
  std::function<FileTime()> clock_ = currentFileTime;
};

class JobQueueManager {
 public:
  // The process-wide manager, created on first use.
  static JobQueueManager& instance();
  virtual ~JobQueueManager();

  // The queue of the directory, created with the text of the first request and kept. Directories
  // are compared element by element, each case-sensitive; "/" and "\" both separate elements and
  // a trailing separator counts as one more element.
  JobQueue& jobQueue(const std::filesystem::path& directory);
  // The queue of the local job queue directory (created when missing); null when there is no
  // temporary folder. The first call marks this process as a user of the local queue.
  JobQueue* localJobQueue();
  // Every queue asked for so far, by ascending directory text.
  std::vector<JobQueue*> jobQueues();

  // At start-up: removes "Pending" and "Running" of the local queue with everything in them
  // (errors ignored), unless an engine that runs holds the queue or another desktop program of
  // this user is using it.
  void purgeLocalJobQueue();

  // Stops every watcher. The desktop program calls it before it ends, so that no thread outlives
  // the objects it uses; queues still answer lookups afterwards.
  void shutdown();

 private:
  JobQueueManager() = default;

  std::mutex lock_;
  std::map<std::vector<std::string>, std::unique_ptr<JobQueue>> queues_;
  int clientLock_ = -1;  // shared lock of this process on the local queue
  std::filesystem::path clientLockDirectory_;
};

}  // namespace MasterKernel
