#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "engine/engine_info.h"
#include "engine/job_leftovers.h"
#include "engine/worker_end.h"
#include "jobs/feedback_queue.h"
#include "jobs/job.h"

namespace lvx::engine {

// How long an interrupted worker may take to end before its process group is killed.
constexpr std::chrono::seconds kInterruptGracePeriod{10};

// A new name for a job's feedback channel and temporary folder: four groups of four lower-case
// hexadecimal digits from the system's random source ("0a1b-2c3d-4e5f-6789").
std::string randomQueueName();

// One run of the engine on one queue: the main loop that claims the jobs one at a time in
// priority order, and the supervision of each job's worker. Lines go to the standard output,
// "Error: " lines to the error stream.
class EngineRunner {
 public:
  explicit EngineRunner(std::filesystem::path queue);

  // Stores the job types, checks the GPU for production types and prepares the temporary root
  // ("tmp", else the user's temporary folder of the suite). False after its line when one of them
  // fails.
  bool initialize(const std::string& temporaryRoot, bool keepTemporaryFiles,
                  const std::vector<std::string>& jobTypes);
  // The main loop; true on a normal end (no eligible job left, pause or close signal, stop
  // request), false when the engine cannot describe itself or prepare a job's channel or folder.
  bool run();

  // Runs one claimed job to its end: a final status folder, or back into the queue.
  void runJob(KVT::Job& job, KVT::JobPriority priority, EngineInfo& info);

 private:
  // What the job's feedback file says about running it.
  enum class Readiness { Current, Obsolete, Unreadable };
  Readiness readiness(const KVT::Job& job) const;
  void removeObsoleteJob(const KVT::Job& job);

  bool prepareJob();
  void finishJob();

  // Waits up to `limit` for the worker, taking every message that comes meanwhile.
  std::optional<int> waitForWorker(KVT::ChildProcess& worker, std::chrono::milliseconds limit);
  // Interrupts the worker's process group and waits for its end, killing it after the grace
  // period.
  void interruptWorker(KVT::ChildProcess& worker);
  // Waiting messages into `latest_`: those of one round, or every one.
  void takeMessages();
  void drainMessages();
  void writeFeedback(const KVT::Job& job, const KVT::Feedback& tree);

  // Without `feedback` the job's feedback file is left alone (its item is gone).
  void setJobFailed(KVT::Job& job, const std::string& message, bool feedback = true);
  void setJobCompleted(KVT::Job& job);
  void setJobInterrupted(KVT::Job& job, const std::string& message);
  // The last message unless it already says `status`: then a fresh tree from `make`; written as
  // the feedback file when asked.
  template <typename Make>
  void settleFeedback(const KVT::Job& job, const char* status, Make make, bool write);

  std::filesystem::path queue_;
  KVT::FeedbackQueue feedback_;
  std::filesystem::path temporaryRoot_;
  std::filesystem::path jobFolder_;
  std::vector<std::string> jobTypes_;
  std::string queueName_;
  bool keepTemporaryFiles_ = false;
  // The newest message of the running job, until it is written.
  std::optional<KVT::Feedback> latest_;
  bool latestWritten_ = true;
  // The job's final feedback, once settled.
  KVT::Feedback settled_;
  // The running worker's memory as last read.
  WorkerMemory workerMemory_;
  JobFolderMark mark_;
};

}  // namespace lvx::engine
