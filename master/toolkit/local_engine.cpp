/*
 * Starts this machine's engine after a submission when the job went to the local queue, no engine
 * is running and the engine program can be executed. The checks run in that order, and the first
 * one that fails decides the result.
 */
#include "master/toolkit/local_engine.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "jobs/engine_lock.h"
#include "jobs/job_queue_client.h"
#include "jobs/local_engine_controller.h"

namespace lvx::master {

namespace {

bool sameDirectory(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // This follows links but needs existing paths; the error code keeps a missing folder from
  // throwing. Then the spelling decides: "/q/./a" equals "/q/a".
  if (std::filesystem::equivalent(a, b, error)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

LocalEngineStart startLocalEngineAfterSubmission(const std::filesystem::path& queueDirectory) {
  auto& manager = MasterKernel::JobQueueManager::instance();
  const MasterKernel::JobQueue* local = manager.localJobQueue();
  if (!local || !sameDirectory(local->directory(), queueDirectory))
    return LocalEngineStart::OtherQueue;
  if (MasterKernel::LocalEngineController::instance() || local->engineCount() > 0 ||
      KVT::EngineLock::heldElsewhere())
    return LocalEngineStart::AlreadyRunning;
  // An engine that cannot even be started would fail the waiting jobs: they stay pending instead.
  const std::vector<std::string> arguments =
      MasterKernel::LocalEngineController::engineArguments("");
  // The first argument is the program itself, so the list must be checked for being empty before
  // front() is called.
  if (arguments.empty() || ::access(arguments.front().c_str(), X_OK) != 0)
    return LocalEngineStart::Unavailable;
  return MasterKernel::LocalEngineController::startEngine("") ? LocalEngineStart::Started
                                                              : LocalEngineStart::AlreadyRunning;
}

}  // namespace lvx::master
