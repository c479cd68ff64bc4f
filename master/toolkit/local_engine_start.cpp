#include "master/toolkit/local_engine_start.h"

#include <QCoreApplication>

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
  // An engine that cannot be started at all would fail the waiting jobs: they stay pending.
  const std::vector<std::string> arguments =
      MasterKernel::LocalEngineController::engineArguments({});
  if (arguments.empty() || ::access(arguments.front().c_str(), X_OK) != 0)
    return EngineStart::Failed;
  // The one engine of this machine runs for another queue: the controller waits for its end.
  const bool busy = KVT::EngineLock::heldElsewhere();
  if (!MasterKernel::LocalEngineController::startEngine({})) return EngineStart::AlreadyRunning;
  return busy ? EngineStart::WaitsForMachine : EngineStart::Started;
}

std::optional<BusyMachine> busyMachine(MasterKernel::Project& project) {
  if (project.jobQueue().engineCount() > 0) return std::nullopt;
  const MasterKernel::LocalEngineController& local = MasterKernel::LocalEngineController::process();
  // The local engine itself, starting: it holds the machine before it describes itself.
  if (local.running() && !local.waitingForMachineEngine()) return std::nullopt;
  if (!KVT::EngineLock::heldElsewhere()) return std::nullopt;
  BusyMachine busy;
  busy.queue = KVT::EngineLock::runningEngineQueue();
  const fs::path projectQueue =
      project.jobQueuePath().empty() ? project.jobQueue().directory() : project.jobQueuePath();
  // An engine of the project's own queue that has not described itself yet.
  if (busy.queue && sameDirectory(*busy.queue, projectQueue)) return std::nullopt;
  busy.localEngineWaits = local.waitingForMachineEngine();
  return busy;
}

QString busyMachineText(const BusyMachine& busy) {
  const auto tr = [](const char* text) { return QCoreApplication::translate("lvx::master", text); };
  QString text =
      busy.queue ? tr("An engine already runs on this machine for the job queue \"%1\", and a "
                      "machine runs one engine at a time.")
                       .arg(QString::fromStdString(busy.queue->string()))
                 : tr("An engine of another user already runs on this machine, and a machine runs "
                      "one engine at a time.");
  text += ' ';
  text += busy.localEngineWaits
              ? tr("The local engine starts as soon as that one ends.")
              : tr("Run an engine for this job queue on another machine, or once that one ends.");
  return text;
}

}  // namespace lvx::master
