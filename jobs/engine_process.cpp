#include "jobs/engine_process.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>
#include <new>
#include <system_error>

#include "core/enciphered_output.h"
#include "core/files_in_progress.h"
#include "core/identity.h"
#include "core/signal_watch.h"
#include "core/system_memory.h"

namespace KVT {

namespace {

std::mutex installMutex;
EngineProcess* installedJob = nullptr;

}  // namespace

MemoryProbe systemMemoryProbe(std::optional<pid_t> process) {
  MemoryProbe probe;
  probe.total = []() -> std::optional<std::uint64_t> {
    // A resident-set limit below the machine's memory is what this process may count on: the
    // kernel leaves enforcing it to us.
    std::optional<std::uint64_t> total = totalSystemMemory();
    const std::optional<std::uint64_t> limit = residentSetLimit();
    if (limit && (!total || *limit < *total)) total = limit;
    return total;
  };
  probe.usage = [process]() -> std::optional<std::uint64_t> {
    const ProcessMemoryReport report = process ? processMemory(*process) : processMemory();
    if (!report.resident) return std::nullopt;
    return *report.resident + report.swapped.value_or(0);
  };
  return probe;
}

std::uint64_t memoryLimitMB(std::uint64_t total) {
  // 95 % of the total in mebibytes; written so that it cannot overflow for any total.
  return total / 104857600 * 95 + total % 104857600 * 95 / 104857600;
}

bool memoryUseExceedsLimit(std::uint64_t usage, std::uint64_t total) {
  // usage * 100 > total * 95, in 128-bit arithmetic so that no figure overflows.
  return static_cast<unsigned __int128>(usage) * 100 > static_cast<unsigned __int128>(total) * 95;
}

EngineProcess::EngineProcess(bool keepTemporaryFiles, MemoryProbe probe)
    : keepTemporaryFiles_(keepTemporaryFiles) {
  // The limit is told here, before the job writes anything: told from the watchdog's thread at
  // some later moment, it could land inside a line that the job writes piece by piece.
  const std::optional<std::uint64_t> total = probe.total ? probe.total() : std::nullopt;
  if (!total || *total == 0) {
    std::cerr << "Warning: could not determine total system memory. There will be no protection "
                 "against swapping"
              << std::endl;
    return;
  }
  std::cout << ("The process will automatically terminate if memory usage exceeds " +
                std::to_string(memoryLimitMB(*total)) + " MB\n")
            << std::flush;
  watchdog_ = startThreadWithoutSignals(
      [this, probe = std::move(probe), total = *total] { watchMemory(probe, total); });
}

EngineProcess::~EngineProcess() {
  {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    stopWatchdog_ = true;
  }
  watchdogWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  removeTemporaryFiles();
  std::lock_guard<std::mutex> lock(installMutex);
  if (installedJob == this) installedJob = nullptr;
}

void EngineProcess::watchMemory(const MemoryProbe& probe, std::uint64_t total) {
  std::uint64_t usage = 0;
  std::unique_lock<std::mutex> wait(watchdogMutex_);
  // The first reading comes one interval after the start: a reading at once could end the
  // process before the worker has opened its channel, and the engine would never learn why.
  while (!watchdogWake_.wait_for(wait, probe.interval, [this] { return stopWatchdog_; })) {
    if (const auto reading = probe.usage()) usage = *reading;
    if (memoryUseExceedsLimit(usage, total)) {
      wait.unlock();
      std::cerr << "Error: not enough memory left, high risk of swapping" << std::endl;
      endOutOfMemory();
    }
  }
}

bool EngineProcess::openFeedbackQueue(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (queue_.isOpen()) return false;
  // A worker whose engine dies ends as if interrupted: nobody would record its result. Asked for
  // before the channel opens, so an engine that died earlier fails the opening instead.
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  return queue_.open(name);
}

bool EngineProcess::isFeedbackOpen() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return queue_.isOpen();
}

bool EngineProcess::sendMessage(const Feedback& tree) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!queue_.isOpen()) return true;
  return queue_.send(tree, 0);
}

bool EngineProcess::sendProgress(int percentage, const std::string& message,
                                 std::optional<std::uint64_t> photos) {
  Feedback tree;
  setFeedbackRunning(tree, percentage, message);
  if (photos) tree.put("Feedback.NumberOfPhotos", *photos);
  return sendMessage(tree);
}

bool EngineProcess::sendCompletion() {
  Feedback tree;
  setFeedbackCompleted(tree);
  return sendMessage(tree);
}

bool EngineProcess::sendCompletion(std::uint64_t photos, const std::string& positioningLevel) {
  Feedback tree;
  setFeedbackCompleted(tree);
  tree.put("Feedback.NumberOfPhotos", photos);
  tree.put("Feedback.PositioningLevel", positioningLevel);
  return sendMessage(tree);
}

bool EngineProcess::sendError(const std::string& message) {
  Feedback tree;
  makeFailureFeedback(tree, message);
  return sendMessage(tree);
}

bool EngineProcess::sendInterrupted() {
  Feedback tree;
  makeInterruptedFeedback(tree, "Interrupted during " + stageName() + ".");
  return sendMessage(tree);
}

bool EngineProcess::sendStageFailure(const std::string& reason) {
  return sendError("Failed during " + stageName() + (reason.empty() ? "" : ": " + reason) + ".");
}

void EngineProcess::setStageName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  stageName_ = name;
}

std::string EngineProcess::stageName() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return stageName_;
}

void EngineProcess::addTemporaryFile(const std::filesystem::path& path) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  temporaryFiles_.insert(error ? path : absolute);
}

void EngineProcess::removeTemporaryFiles() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (keepTemporaryFiles_) {
    std::cout << "Keeping temporary files" << std::endl;
  } else {
    std::cout << "Removing temporary files" << std::endl;
    for (const auto& path : temporaryFiles_) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
  temporaryFiles_.clear();
}

namespace {

// Runs the tool as `run` does, an allocation failure ending the job rather than being reported
// like any exception.
template <class Run>
int runEndingOnOutOfMemory(EngineProcess& job, const ToolEntry& entry, const Run& run) {
  bool outOfMemory = false;
  const int code = run([&entry, &outOfMemory](int argc, char** argv) {
    try {
      return entry(argc, argv);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return 1;
    }
  });
  if (outOfMemory) {
    std::cerr << "Error: not enough memory to go on" << std::endl;
    job.endOutOfMemory();
  }
  return code;
}

}  // namespace

int EngineProcess::runTool(const std::string& commandText, const ToolEntry& entry) {
  return runEndingOnOutOfMemory(*this, entry, [&](const ToolEntry& guarded) {
    return runToolInProcess(guarded, commandText, {}, {}, false, true, false);
  });
}

int EngineProcess::runTool(const std::vector<std::string>& arguments, const ToolEntry& entry) {
  return runEndingOnOutOfMemory(*this, entry, [&](const ToolEntry& guarded) {
    return runToolInProcess(guarded, arguments, {}, {}, false, true, false);
  });
}

int workerExitCode(int toolResult) {
  return toolResult > 0 && toolResult < 256 && toolResult != kInterruptedExitCode ? toolResult : 1;
}

void EngineProcess::endInterrupted() { endProcess(true); }

void EngineProcess::endOutOfMemory() { endProcess(false); }

void EngineProcess::endProcess(bool interrupted) {
  lock_.lock();  // kept: the process ends while it is held
  removeTemporaryFiles();
  removeFilesInProgressForExit();
  Feedback tree;
  if (interrupted)
    makeInterruptedFeedback(tree, "Interrupted during " + stageName_ + ".");
  else
    makeFailureFeedback(tree, "Failed during " + stageName_ + " due to insufficient memory.");
  sendMessage(tree);
  std::cout.flush();
  std::cerr.flush();
  finishEncipheredStandardStreams();
  ::_exit(interrupted ? kInterruptedExitCode : 1);
}

bool installConsoleCtrlHandler(EngineProcess& job) {
  std::lock_guard<std::mutex> lock(installMutex);
  if (installedJob) {
    std::cerr << "Error: A console control handler is installed already" << std::endl;
    return false;
  }
  installedJob = &job;
  // Threads that libraries started before this call (a BLAS thread pool, for one) do not block
  // the signals; one of them that receives a signal hands it to the waiting thread.
  const bool watching = watchStopSignals(
      [](int) {
        EngineProcess* target = nullptr;
        {
          std::lock_guard<std::mutex> lock(installMutex);
          target = installedJob;
        }
        if (!target) {
          // The job has ended already: nothing is left to clean up, but the log says why.
          std::cerr << "Interrupted after the end of the job" << std::endl;
          finishEncipheredStandardStreams();
          ::_exit(kInterruptedExitCode);
        }
        target->endInterrupted();
      },
      true);
  if (!watching) installedJob = nullptr;
  return watching;
}

}  // namespace KVT
