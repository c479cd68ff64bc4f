#include "jobs/local_engine_controller.h"

#include <errno.h>

#include <chrono>
#include <iostream>
#include <mutex>

#include "core/application.h"
#include "core/child_process.h"
#include "core/environment.h"
#include "core/property_tree.h"
#include "jobs/engine_lock.h"
#include "jobs/job_feedback.h"
#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"

namespace MasterKernel {

namespace fs = std::filesystem;

const std::vector<std::string> kJobTypes = {"AT", "TileProduction", "RasterProduction"};

// How often a waiting start looks whether the machine's other engine has ended.
constexpr auto kMachinePoll = std::chrono::milliseconds(200);

struct LocalEngineController::State {
  std::atomic<bool> running{false};
  std::atomic<bool> waiting{false};
  std::mutex lock;         // held while the jobs of an ended engine are handled
  bool abandoned = false;  // shutdown() came: touch nothing any more
};

LocalEngineController::LocalEngineController() : state_(std::make_shared<State>()) {}

LocalEngineController::~LocalEngineController() {
  shutdown();
  if (handler_.joinable()) handler_.detach();
}

LocalEngineController& LocalEngineController::process() {
  static LocalEngineController controller;
  return controller;
}

bool LocalEngineController::instance() { return process().running(); }

bool LocalEngineController::startEngine(const std::string& jobTypes) {
  return process().start(jobTypes);
}

bool LocalEngineController::running() const { return state_->running; }

bool LocalEngineController::waitingForMachineEngine() const { return state_->waiting; }

bool LocalEngineController::start(const std::string& jobTypes) {
  bool expected = false;
  if (!state_->running.compare_exchange_strong(expected, true)) return false;
  if (handler_.joinable()) handler_.detach();  // the previous handler has ended its work
  handler_ = std::thread([this, jobTypes] { run(jobTypes); });
  return true;
}

void LocalEngineController::waitForEngine() {
  if (running() && handler_.joinable()) handler_.join();
}

void LocalEngineController::shutdown() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->abandoned = true;
}

std::vector<std::string> LocalEngineController::engineArguments(const std::string& jobTypes) {
  // Never a relative path: the engine is the install's own.
  std::vector<std::string> arguments = {
      fs::absolute(KVT::installationDirectory() / KVT::binFolderName() / "LVXEngine").string()};
  if (const JobQueue* local = JobQueueManager::instance().localJobQueue())
    arguments.push_back(local->directory().string());
  if (!jobTypes.empty()) {
    arguments.push_back("--type");
    arguments.push_back(jobTypes);
  }
  return arguments;
}

bool LocalEngineController::waitForMachine(State& state) {
  while (KVT::EngineLock::heldElsewhere()) {
    state.waiting = true;
    {
      std::lock_guard<std::mutex> guard(state.lock);
      if (state.abandoned) return false;
    }
    std::this_thread::sleep_for(kMachinePoll);
  }
  state.waiting = false;
  return true;
}

void LocalEngineController::run(std::string jobTypes) {
  // The thread keeps the state alive by itself: the controller may be gone when the engine ends.
  const std::shared_ptr<State> state = state_;
  std::cout << "start handler" << std::endl;
  int result = 0;
  for (;;) {
    if (!waitForMachine(*state)) {
      state->running = false;
      return;
    }
    {
      KVT::ChildProcess engine;
      result = engine.start(false, engineArguments(jobTypes), "") ? engine.wait() : -errno;
    }
    // Refused because another engine took the machine in the meantime: its end is waited for.
    if (result == 0 || !KVT::EngineLock::heldElsewhere()) break;
  }
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->abandoned && result != 0) {
      // A refusal by another engine that serves this queue leaves its jobs to it. That engine
      // holds the machine's engine lock: a description left by an engine that was killed or
      // crashed, which holds nothing any more, does not count.
      const JobQueue* local = JobQueueManager::instance().localJobQueue();
      if (local && !(local->engineCount() > 0 && KVT::EngineLock::heldElsewhere())) {
        // No engine runs on this machine: a description of this machine's engine is the dead
        // one's, and would have the next submission wait for an engine that never comes.
        if (const auto host = KVT::hostName()) {
          std::error_code ignored;
          fs::remove(local->directory() / "Engines" / (*host + ".xml"), ignored);
        }
        failQueuedJobs("Engine failure.");
      }
    }
    state->running = false;
    if (state->abandoned) return;
  }
  std::cout << "end handler" << std::endl;
}

void LocalEngineController::failQueuedJobs(const std::string& message) {
  const JobQueue* local = JobQueueManager::instance().localJobQueue();
  if (!local) return;
  while (auto claimed = KVT::takeNextJob(local->directory(), kJobTypes))
    failJob(claimed->first, message);
}

void failJob(KVT::Job& job, const std::string& message) {
  const JobQueue* local = JobQueueManager::instance().localJobQueue();
  if (!local || !KVT::moveJobToFailed(local->directory(), job)) return;
  const auto feedback = job.feedbackFilePath();
  if (!feedback) return;  // an item path that could lead out of the project: nothing is written
  KVT::Feedback tree;
  if (KVT::loadPropertyTreeLocked(tree, *feedback, KVT::kFileTimeout) &&
      tree.get("Feedback.Status", "") == "Failed")
    return;
  tree.clear();
  KVT::makeFailureFeedback(tree, message);
  if (!KVT::savePropertyTreeLocked(tree, *feedback, KVT::kFileTimeout))
    std::cerr << "Error: Failed to save job feedback to \"" << feedback->string() << "\""
              << std::endl;
}

}  // namespace MasterKernel
