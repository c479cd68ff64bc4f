#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job.h"

namespace MasterKernel {

// The desktop program's starter of the engine of its own machine: after a submission to the
// local job queue it starts <install>/bin/LVXEngine on that queue, and a thread of its own waits
// for it. A machine runs one engine: while another one holds the machine's engine lock (for
// whatever queue), the thread waits for its end and then starts the local engine, also when that
// other engine took the lock between the start and the local engine's own check. When the engine
// ends with an error, every job of the three job types still waiting in the local queue is failed
// with "Engine failure.", unless another engine that serves the queue has refused it (its
// description lies in the queue's "Engines" folder and it holds the machine's engine lock): those
// jobs are being run.
class LocalEngineController {
 public:
  LocalEngineController();
  // A handler thread that still waits is left to its engine, which goes on running.
  virtual ~LocalEngineController();
  LocalEngineController(const LocalEngineController&) = delete;
  LocalEngineController& operator=(const LocalEngineController&) = delete;

  // The process-wide controller, created on first use.
  static LocalEngineController& process();
  // Whether the process-wide controller's engine runs.
  static bool instance();
  // start() on the process-wide controller.
  static bool startEngine(const std::string& jobTypes);

  // Starts the engine with the job types (none: the engine's default) unless one started here
  // still runs: false then, and nothing is started.
  bool start(const std::string& jobTypes);
  bool running() const;
  // Whether the engine started here waits for the end of the machine's other engine.
  bool waitingForMachineEngine() const;
  // Waits until the engine started here has ended and its jobs are handled.
  void waitForEngine();
  // Before the process ends: a handler thread that is still waiting will touch nothing once its
  // engine ends (the next start-up of the desktop program settles the local queue).
  void shutdown();

  // The arguments of the engine for these job types: the program, the local queue directory
  // (when there is one), then "--type" and the types when they are given.
  static std::vector<std::string> engineArguments(const std::string& jobTypes);

  // Fails every waiting job of the three types of the local queue, High first.
  static void failQueuedJobs(const std::string& message);

 private:
  struct State;
  void run(std::string jobTypes);
  // Waits while another process holds the machine's engine lock; false when shutdown() came.
  static bool waitForMachine(State& state);

  std::shared_ptr<State> state_;
  std::thread handler_;
};

// Moves a job claimed from the local queue to "Failed" and writes the failure into its feedback
// file, unless that file already says "Failed" ("Error: Failed to save job feedback to
// "<path>"" when it cannot be written). A job that cannot be moved is left as it is.
void failJob(KVT::Job& job, const std::string& message);

}  // namespace MasterKernel
