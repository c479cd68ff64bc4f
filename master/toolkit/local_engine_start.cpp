#include "master/toolkit/local_engine_start.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <string>
#include <vector>

#include "jobs/engine_lock.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "jobs/local_engine_controller.h"
#include "kernel/project/project.h"

namespace lvx::master {
namespace {

namespace fs = std::filesystem;

LocalEngineStarter& starter() {
  static LocalEngineStarter instance;
  return instance;
}

bool sameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  return fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error);
}

// An empty queue path stands for the local queue.
bool servedByLocalEngine(const MasterKernel::Project& project) {
  if (project.jobQueuePath().empty()) return true;
  const auto local = KVT::localJobQueueDirectory({});
  return local && sameDirectory(project.jobQueuePath(), *local);
}

}  // namespace

void setLocalEngineStarter(LocalEngineStarter function) { starter() = std::move(function); }

bool localEngineRunning() { return MasterKernel::LocalEngineController::instance(); }

EngineStart startLocalEngineAfterSubmission(MasterKernel::Project& project) {
  if (project.jobQueue().engineCount() > 0) return EngineStart::EngineListening;
  if (!servedByLocalEngine(project)) return EngineStart::OtherQueue;
  if (starter()) return starter()({}) ? EngineStart::Started : EngineStart::Failed;
  if (MasterKernel::LocalEngineController::instance()) return EngineStart::AlreadyRunning;
  // The one engine of this machine runs for another queue: a second one could not start.
  if (KVT::EngineLock::heldElsewhere()) return EngineStart::EngineListening;
  // An engine that cannot be started at all would fail the waiting jobs: they stay pending.
  const std::vector<std::string> arguments =
      MasterKernel::LocalEngineController::engineArguments({});
  if (arguments.empty() || ::access(arguments.front().c_str(), X_OK) != 0)
    return EngineStart::Failed;
  return MasterKernel::LocalEngineController::startEngine({}) ? EngineStart::Started
                                                              : EngineStart::AlreadyRunning;
}

}  // namespace lvx::master
