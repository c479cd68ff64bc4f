#include "engine/engine_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "core/application.h"
#include "core/environment.h"
#include "core/file_ops.h"
#include "core/gpu_context.h"
#include "core/path_utils.h"
#include "core/property_tree.h"
#include "engine/engine_options.h"
#include "engine/job_leftovers.h"
#include "engine/job_log.h"
#include "engine/job_recovery.h"
#include "engine/stop_request.h"
#include "engine/timed_line.h"
#include "engine/worker_end.h"
#include "jobs/engine_process.h"
#include "jobs/job_queue.h"

namespace lvx::engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Whether something lies at the path; when that cannot be told, `otherwise`.
bool present(const fs::path& path, bool otherwise) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return otherwise;
  return fs::exists(status);
}

void touch(const fs::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

// The worker program of a job type, from the install's "bin" folder; empty for other types.
fs::path workerProgram(const std::string& type) {
  std::string suffix;
  if (type == "AT") suffix = "AT";
  if (type == "TileProduction" || type == "RasterProduction") suffix = "Reconstruction";
  if (suffix.empty()) return {};
  return fs::absolute(KVT::installationDirectory() / KVT::binFolderName() /
                      (std::string(KVT::lvxAbbreviation()) + suffix));
}

boost::posix_time::ptime now() { return KVT::currentUtcSecond(); }

}  // namespace

std::string randomQueueName() {
  std::random_device source;
  const unsigned long long bits = (static_cast<unsigned long long>(source()) << 32) | source();
  char name[24];
  std::snprintf(name, sizeof name, "%04llx-%04llx-%04llx-%04llx", bits >> 48, (bits >> 32) & 0xFFFF,
                (bits >> 16) & 0xFFFF, bits & 0xFFFF);
  return name;
}

EngineRunner::EngineRunner(fs::path queue) : queue_(std::move(queue)) {}

bool EngineRunner::initialize(const std::string& temporaryRoot, bool keepTemporaryFiles,
                              const std::vector<std::string>& jobTypes) {
  jobTypes_ = jobTypes;
  if (handlesProductionJobs(jobTypes_)) {
    // The reconstruction worker needs the GPU (it prints what is missing). Its install needs no
    // variable: without one the workers are those beside this program.
    KVT::GPUContext& gpu = KVT::GPUContext::instance();
    if (!gpu.initialize() || !gpu.checkCapabilities()) return false;
  }
  fs::path root = temporaryRoot;
  if (root.empty()) {
    root = KVT::applicationTempDirectory();
    if (root.empty()) {
      std::cerr << "Error: Cannot find environment variable \"TEMP\"" << std::endl;
      return false;
    }
  }
  std::error_code ec;
  const auto status = fs::status(root, ec);
  if (!ec && fs::exists(status) && !fs::is_directory(status)) {
    std::cerr << "Error: " << quoted(root) << " is not a valid directory" << std::endl;
    return false;
  }
  if ((ec || !fs::exists(status)) && !KVT::makeDirectories(root)) {
    std::cerr << "Error: Failed to create directory " << quoted(root) << std::endl;
    return false;
  }
  temporaryRoot_ = root;
  keepTemporaryFiles_ = keepTemporaryFiles;
  if (keepTemporaryFiles_)
    std::cout << "The Engine will not delete temporary job directories from " << quoted(root)
              << std::endl;
  return true;
}

bool EngineRunner::run() {
  const auto started = now();
  printTimedLine("Starting Engine on job queue " + quoted(queue_));
  EngineInfo info;
  if (!info.create(queue_)) {
    std::cerr << "Error: Failed to create Engine information" << std::endl;
    return false;
  }
  bool closed = false, paused = false, prepared = true, atStart = true;
  for (;;) {
    if (stopRequested()) break;
    if (present(info.closeSignalPath(), false)) {
      closed = true;
      break;
    }
    if (!paused && present(info.pauseSignalPath(), paused)) {
      info.status = EngineStatus::Paused;
      if (info.save()) {
        printTimedLine("Entering paused mode");
        paused = true;
      } else {
        info.status = EngineStatus::Ready;
        std::cerr << "Error: Failed to set Engine status to \"Paused\"" << std::endl;
      }
    }
    if (queueName_.empty() && !prepareJob()) {
      prepared = false;
      break;
    }
    if (paused) break;
    info.refresh();
    recoverAbandonedJobs(queue_, info, "", atStart, temporaryRoot_);
    atStart = false;
    auto claimed = KVT::takeNextJob(queue_, jobTypes_);
    if (!claimed) break;
    try {
      runJob(claimed->first, claimed->second, info);
    } catch (const std::exception& error) {
      std::cout << "Fatal error: " << error.what() << std::endl;
      setJobFailed(claimed->first, std::string("The job failed: ") + error.what());
    }
    finishJob();
  }
  if (!queueName_.empty()) finishJob();
  if (closed && !KVT::deleteFileRetry(info.closeSignalPath(), KVT::kFileTimeout))
    std::cerr << "Error: Failed to remove Engine close signal" << std::endl;
  // The description goes on every way out, so that nobody sees an engine that is not there.
  if (!info.remove()) std::cerr << "Error: Failed to remove Engine information" << std::endl;
  if (!prepared) return false;
  printTimedLine("Ending Engine on job queue " + quoted(queue_) + " after " +
                 durationText(now() - started));
  return true;
}

bool EngineRunner::prepareJob() {
  // A name in use is never shared: another name is drawn.
  std::string name;
  for (int attempt = 0; attempt < 3 && queueName_.empty(); ++attempt) {
    name = randomQueueName();
    if (feedback_.create(name)) queueName_ = name;
  }
  if (queueName_.empty()) {
    std::cerr << "Error: Failed to open interprocess message queue \"" << name << "\"" << std::endl;
    return false;
  }
  jobFolder_ = temporaryRoot_ / queueName_;
  if (::mkdir(jobFolder_.c_str(), 0700) != 0) {
    std::cerr << "Error: Failed to create temporary directory " << quoted(jobFolder_) << std::endl;
    feedback_.close();
    KVT::FeedbackQueue::remove(queueName_);
    queueName_.clear();
    return false;
  }
  return true;
}

void EngineRunner::finishJob() {
  mark_.remove();
  feedback_.close();
  KVT::FeedbackQueue::remove(queueName_);
  if (!keepTemporaryFiles_) {
    std::error_code ec;
    fs::remove_all(jobFolder_, ec);
    if (ec)
      std::cerr << "Error: Failed to remove temporary directory " << quoted(jobFolder_)
                << std::endl;
  }
  queueName_.clear();
  latest_.reset();
}

EngineRunner::Readiness EngineRunner::readiness(const KVT::Job& job) const {
  const auto path = job.feedbackFilePath();
  KVT::Feedback tree;
  if (!path || !KVT::loadPropertyTreeLocked(tree, *path, KVT::kFileTimeout))
    return Readiness::Unreadable;
  const auto status = tree.get_optional<std::string>("Feedback.Status");
  if (!status) return Readiness::Unreadable;
  if (*status == "Unprocessed" || *status == "Interrupted" || *status == "Failed")
    return Readiness::Current;
  return Readiness::Obsolete;
}

void EngineRunner::removeObsoleteJob(const KVT::Job& job) {
  if (!KVT::deleteFileRetry(job.jobFilePath, KVT::kFileTimeout))
    std::cerr << "Error: Failed to remove obsolete job" << std::endl;
  printTimedLine("Job \"" + job.stem() + "\" removed for being obsolete");
}

void EngineRunner::runJob(KVT::Job& job, KVT::JobPriority priority, EngineInfo& info) {
  latest_.reset();
  settled_.clear();
  if (job.version != KVT::currentJobVersion()) {
    setJobFailed(job,
                 "Incompatible job version. Please resubmit the job with a compatible version.");
    return;
  }
  if (!job.itemDirectory()) {
    // An item path that could lead out of the project's folder: nothing is written for it.
    setJobFailed(job, "Invalid item path " + quoted(job.itemPath) + ".");
    return;
  }
  if (!present(*job.itemDirectory(), true)) {
    // Removed from the project since the submission: there is no feedback file to read or write.
    std::cerr << "Error: The item " << quoted(job.itemPath) << " of job \"" << job.stem()
              << "\" is missing from project " << quoted(job.projectPath) << std::endl;
    setJobFailed(job, "", false);
    return;
  }
  switch (readiness(job)) {
    case Readiness::Current:
      break;
    case Readiness::Obsolete:
      removeObsoleteJob(job);
      return;
    case Readiness::Unreadable:
      // Possibly a passing fault (a share, another writer): the job is kept in "Failed".
      setJobFailed(job, "Failed to read feedback file " + quoted(*job.feedbackFilePath()) + ".");
      return;
  }
  printTimedLine("Starting job \"" + job.stem() + "\"", job.startTime);

  const fs::path jobLog = KVT::uniqueFilePath(*job.logFilePath());
  if (!std::ofstream(jobLog)) {
    setJobFailed(job, "Failed to create log file " + quoted(jobLog) + ".");
    return;
  }
  KVT::ChildProcess worker;
  const fs::path localLog = jobFolder_ / "tmp.log";
  if (!worker.createOutputFile(localLog)) {
    setJobFailed(job, "Failed to create local log file " + quoted(localLog) + ".");
    return;
  }
  const fs::path program = workerProgram(job.type);
  if (program.empty()) {
    setJobFailed(job, "Unknown job type \"" + job.type + "\".");
    return;
  }
  // Tells an engine that recovers the job after this one is killed which folder was the job's.
  mark_.create(jobFolder_, job.jobFilePath.filename().string());
  std::vector<std::string> arguments = {program.string(), "--definition",
                                        job.definitionFilePath()->string(), "--feedback",
                                        queueName_};
  if (keepTemporaryFiles_) arguments.push_back("--keep_tmp_files");
  if (!worker.start(true, arguments, jobFolder_)) {
    setJobFailed(job, "Failed to create worker process.");
    return;
  }
  // A worker is never left behind when this function is left by an exception.
  struct Guard {
    KVT::ChildProcess& worker;
    ~Guard() {
      if (worker.running()) {
        worker.sendSignal(SIGKILL);
        worker.wait();
      }
    }
  } guard{worker};

  info.status = EngineStatus::Busy;
  if (!info.save()) std::cerr << "Error: Failed to set Engine status to \"Busy\"" << std::endl;
  const KVT::MemoryProbe memoryProbe = KVT::systemMemoryProbe(worker.processId());
  workerMemory_ = {std::nullopt, memoryProbe.total()};
  const auto copyLog = [&] {
    if (!KVT::copyFileRetry(localLog, jobLog, true, KVT::kFileTimeout))
      std::cerr << "Error: Failed to copy log file from " << quoted(localLog) << " to "
                << quoted(jobLog) << std::endl;
  };
  for (int cycle = 0;; ++cycle) {
    if (!present(job.jobFilePath, true)) {
      // The user cancelled: the job file has left "Running". It is not put back.
      interruptWorker(worker);
      setJobInterrupted(job, "The job was interrupted.");
      break;
    }
    if (stopRequested() || present(info.closeSignalPath(), false)) {
      interruptWorker(worker);
      setJobInterrupted(job, "The job was interrupted.");
      if (!KVT::resubmitJob(queue_, job, priority))
        std::cerr << "Error: Failed to resubmit job" << std::endl;
      break;
    }
    if (const auto result = waitForWorker(worker, 1000ms)) {
      if (*result == 0) {
        setJobCompleted(job);
      } else if (*result == KVT::kInterruptedExitCode) {
        setJobInterrupted(job, "The job was interrupted.");
        if (!KVT::resubmitJob(queue_, job, priority))
          std::cerr << "Error: Failed to resubmit job" << std::endl;
      } else if (*result > KVT::kKilledBySignalBase) {
        const std::string cause =
            workerSignalText(*result - KVT::kKilledBySignalBase, workerMemory_);
        std::cerr << "Error: " << cause << std::endl;
        setJobFailed(job, "The job failed. " + cause);
        // A worker ended so holds none of the lock files it made, and removed none.
        if (const int locks = removeStaleLocks(job))
          printTimedLine("Removed " + std::to_string(locks) + " lock file(s) the worker left");
      } else {
        setJobFailed(job, "The job failed.");
      }
      break;
    }
    // The watchdog's figure of the worker, as the worker itself reads it, for a worker that the
    // system kills for want of memory.
    if (const auto usage = memoryProbe.usage()) workerMemory_.usage = usage;
    // Only the newest of the messages of this cycle is written: every message is a whole
    // feedback file, and the worker is never held back to one message a second.
    if (latest_ && !latestWritten_) {
      writeFeedback(job, *latest_);
      latestWritten_ = true;
    }
    info.refresh();
    if (cycle % 5 == 0) {
      touch(job.jobFilePath);
      copyLog();
      recoverAbandonedJobs(queue_, info, job.jobFilePath.filename().string(), false,
                           temporaryRoot_);
    }
  }
  worker.close();
  info.status = EngineStatus::Ready;
  if (!info.save()) std::cerr << "Error: Failed to set Engine status to \"Ready\"" << std::endl;
  copyLog();
  // The cause the user is given ends the log too: a worker that was killed, or whose temporary
  // folder filled up, could not write it there.
  if (settled_.get("Feedback.Status", "") == "Failed" &&
      !appendToJobLog(jobLog, "Error: " + settled_.get("Feedback.Message", "")))
    std::cerr << "Error: Failed to write to log file " << quoted(jobLog) << std::endl;
}

std::optional<int> EngineRunner::waitForWorker(KVT::ChildProcess& worker,
                                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto result = worker.tryWait()) {
      takeMessages();
      return result;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entries[2] = {{feedback_.descriptor(), POLLIN, 0}, {worker.exitDescriptor(), POLLIN, 0}};
    const bool exitWatched = worker.exitDescriptor() >= 0;
    const auto wait = exitWatched ? left : std::min(left, std::chrono::milliseconds(10));
    ::poll(entries, exitWatched ? 2 : 1, static_cast<int>(wait.count()));
    if (entries[0].revents & POLLIN) takeMessages();
  }
}

void EngineRunner::interruptWorker(KVT::ChildProcess& worker) {
  worker.sendSignal(SIGINT);
  if (waitForWorker(worker, kInterruptGracePeriod)) return;
  worker.sendSignal(SIGKILL);
  worker.wait();
  takeMessages();
}

void EngineRunner::takeMessages() {
  KVT::Feedback tree;
  // Bounded, so that a worker that reports without pause cannot hold the cycle.
  for (int taken = 0; taken < 4 * KVT::kFeedbackQueueCapacity && feedback_.receive(tree); ++taken) {
    latest_ = tree;
    latestWritten_ = false;
  }
}

void EngineRunner::writeFeedback(const KVT::Job& job, const KVT::Feedback& tree) {
  const auto path = job.feedbackFilePath();
  if (!path) return;
  if (!KVT::savePropertyTreeLocked(tree, *path, KVT::kFileTimeout))
    std::cerr << "Error: Failed to save job feedback to " << quoted(*path) << std::endl;
}

void EngineRunner::drainMessages() {
  // A damaged message stops one round of taking; the rest are taken in the next.
  for (int round = 0; round < 100 && feedback_.isOpen(); ++round) {
    takeMessages();
    pollfd entry{feedback_.descriptor(), POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) break;
  }
}

template <typename Make>
void EngineRunner::settleFeedback(const KVT::Job& job, const char* status, Make make, bool write) {
  // The last message stays when it already says the outcome, with the worker's own words.
  drainMessages();
  KVT::Feedback tree = latest_ ? *latest_ : KVT::Feedback();
  if (tree.get("Feedback.Status", "") != status) {
    tree.clear();
    make(tree);
  }
  if (write) writeFeedback(job, tree);
  settled_ = tree;
  latest_.reset();
  latestWritten_ = true;
}

void EngineRunner::setJobFailed(KVT::Job& job, const std::string& message, bool feedback) {
  if (!KVT::moveJobToFailed(queue_, job))
    std::cerr << "Error: Failed to set job status to \"Failed\"" << std::endl;
  settleFeedback(
      job, "Failed", [&](KVT::Feedback& tree) { KVT::makeFailureFeedback(tree, message); },
      feedback);
  const auto end = job.endTime.is_not_a_date_time() ? now() : job.endTime;
  printTimedLine("Job \"" + job.stem() + "\" failed after " + durationText(end - job.startTime),
                 end);
}

void EngineRunner::setJobCompleted(KVT::Job& job) {
  if (!KVT::moveJobToCompleted(queue_, job))
    std::cerr << "Error: Failed to set job status to \"Completed\"" << std::endl;
  settleFeedback(
      job, "Completed", [](KVT::Feedback& tree) { KVT::setFeedbackCompleted(tree); }, true);
  const auto end = job.endTime.is_not_a_date_time() ? now() : job.endTime;
  printTimedLine(
      "Job \"" + job.stem() + "\" successfully completed in " + durationText(end - job.startTime),
      end);
}

void EngineRunner::setJobInterrupted(KVT::Job& job, const std::string& message) {
  settleFeedback(
      job, "Interrupted", [&](KVT::Feedback& tree) { KVT::makeInterruptedFeedback(tree, message); },
      true);
  const auto end = now();
  printTimedLine(
      "Job \"" + job.stem() + "\" interrupted after " + durationText(end - job.startTime), end);
}

}  // namespace lvx::engine
