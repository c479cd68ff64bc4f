#pragma once

// The job object of a worker (the AT worker and the reconstruction worker): the feedback channel
// to the engine, the name of the running stage, the job's temporary files, a memory watchdog and
// the orderly end of an interrupted job. Every feedback message of a worker passes through it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/tool_launcher.h"
#include "jobs/feedback_queue.h"

namespace KVT {

// Where the watchdog reads the machine's memory and the process's use of it, and how often.
struct MemoryProbe {
  std::function<std::optional<std::uint64_t>()> total;  // physical memory, bytes
  std::function<std::optional<std::uint64_t>()> usage;  // the process's memory, bytes
  std::chrono::milliseconds interval{5000};
};
// The system's figures: MemTotal, or the process's resident-set limit when that is lower, and the
// resident plus swapped-out memory of this process, or of `process` (a worker that its engine
// watches: it has the engine's limits).
MemoryProbe systemMemoryProbe(std::optional<pid_t> process = std::nullopt);

// The watchdog's limit in whole mebibytes: 95 % of the total.
std::uint64_t memoryLimitMB(std::uint64_t total);
// True when the use exceeds 95 % of the total (exactly 95 % does not).
bool memoryUseExceedsLimit(std::uint64_t usage, std::uint64_t total);

class EngineProcess {
 public:
  // Stage "initialization", no channel, no temporary file; starts the memory watchdog, which
  // prints its limit on the standard output (or a warning on the error stream when the total is
  // unknown and then watches nothing).
  explicit EngineProcess(bool keepTemporaryFiles, MemoryProbe probe = systemMemoryProbe());
  // Stops the watchdog, then removes the temporary files (removeTemporaryFiles).
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Opens the engine's channel of that name (never creates one). False when one is open already,
  // or after the channel's own reason on the error stream. From then on the death of the process
  // that started this one (the engine) ends the job as an interruption signal does.
  bool openFeedbackQueue(const std::string& name);
  bool isFeedbackOpen() const;

  // Sends one tree; true without sending anything when no channel is open.
  bool sendMessage(const Feedback& tree);
  // "Running" with the message, the percentage and, when given, "NumberOfPhotos".
  bool sendProgress(int percentage, const std::string& message,
                    std::optional<std::uint64_t> photos = std::nullopt);
  bool sendCompletion();
  // "Completed" with "NumberOfPhotos" and "PositioningLevel" (the AT worker's completion).
  bool sendCompletion(std::uint64_t photos, const std::string& positioningLevel);
  bool sendError(const std::string& message);
  bool sendInterrupted();  // "Interrupted during <stage>."
  // "Failed during <stage>.", or "Failed during <stage>: <reason>." with a reason.
  bool sendStageFailure(const std::string& reason = {});

  void setStageName(const std::string& name);
  std::string stageName() const;

  // Registers a path (made absolute against the working directory) for removal at the end.
  void addTemporaryFile(const std::filesystem::path& path);
  // Prints "Keeping temporary files" (keep flag) or "Removing temporary files" and removes every
  // registered file or empty folder, ignoring failures; the set is emptied in both cases.
  void removeTemporaryFiles();

  // Runs a tool in this process on the command text (split by the Windows rules) or on the
  // argument vector and returns its result; the tool's run record is ended afterwards. A tool that
  // throws gives 1, except when an allocation fails: then the process ends as endOutOfMemory
  // does.
  int runTool(const std::string& commandText, const ToolEntry& entry);
  int runTool(const std::vector<std::string>& arguments, const ToolEntry& entry);

  // Both end the process at once: the job's lock is taken for good (no message can follow), the
  // temporary files, the ".part" copies and the held lock files of the process are removed, the
  // last message is sent, the log is finished and the process exits.
  // "Interrupted during <stage>.", kInterruptedExitCode.
  [[noreturn]] void endInterrupted();
  // "Failed during <stage> due to insufficient memory.", 1.
  [[noreturn]] void endOutOfMemory();

 private:
  void watchMemory(const MemoryProbe& probe, std::uint64_t total);
  [[noreturn]] void endProcess(bool interrupted);

  mutable std::recursive_mutex lock_;
  FeedbackQueue queue_;
  std::string stageName_ = "initialization";
  std::set<std::filesystem::path> temporaryFiles_;
  bool keepTemporaryFiles_;

  std::mutex watchdogMutex_;
  std::condition_variable watchdogWake_;
  bool stopWatchdog_ = false;
  std::thread watchdog_;
};

// A tool's result as the worker's exit status: kept when it fits a status and the engine can
// tell it from an interruption (kInterruptedExitCode) and from success; 1 otherwise.
int workerExitCode(int toolResult);

// SIGINT, SIGTERM and SIGHUP of the process (the engine signals the worker's process group) are
// taken from now on by one thread that ends the job: endProcess with "Interrupted during <stage>."
// and kInterruptedExitCode; once the job is destroyed, "Interrupted after the end of the job" on
// the error stream and kInterruptedExitCode. Blocks the three signals in the calling thread, so
// threads started later inherit that; call it before starting others. False (with the reason on the
// error stream) when the thread cannot be started or a job is installed already.
bool installConsoleCtrlHandler(EngineProcess& job);

}  // namespace KVT
