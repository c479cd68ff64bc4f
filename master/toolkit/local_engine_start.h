#pragma once

// The desktop program starts the engine of its own machine after it has queued jobs, so that a
// user without a running engine sees the jobs run.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace MasterKernel {
class Project;
}  // namespace MasterKernel

namespace lvx::master {

enum class EngineStart {
  Started,          // the local engine was started
  WaitsForMachine,  // the machine's one engine serves another queue: the local one starts after
  AlreadyRunning,   // the engine started earlier by this program still runs
  EngineListening,  // an engine has registered in the project's job queue
  OtherQueue,       // the project's jobs go to a queue the local engine does not serve
  Failed,           // the start was refused, or there is no engine program: the jobs wait
};

// After a submission of the project's jobs: when no engine has registered in the project's job
// queue and that queue is the local one, starts the local engine for every job type (unless the
// engine started earlier still runs). While another engine holds the machine, the local engine
// starts as soon as that one ends.
EngineStart startLocalEngineAfterSubmission(MasterKernel::Project& project);

// The machine's one engine, when it holds the machine while serving another queue than the
// project's, so that the project's jobs wait for it.
struct BusyMachine {
  std::optional<std::filesystem::path> queue;  // its queue, when it is this user's engine
  bool localEngineWaits = false;               // the local engine starts once it ends
};
std::optional<BusyMachine> busyMachine(MasterKernel::Project& project);
// What the pages say of it: which queue the machine's engine serves and what happens next.
QString busyMachineText(const BusyMachine& busy);

// How the local engine is started, given the job types (empty for all); the default runs the
// process-wide local engine controller. Tests put their own to hold the start back or to count
// it; an empty function restores the default.
using LocalEngineStarter = std::function<bool(const std::string& jobTypes)>;
void setLocalEngineStarter(LocalEngineStarter starter);
// Whether an engine started through the default starter still runs.
bool localEngineRunning();

}  // namespace lvx::master
