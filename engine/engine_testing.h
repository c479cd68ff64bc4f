#pragma once

// Runs the built LVXEngine in a scratch world of its own: an install whose workers are the test
// worker, a job queue, a project, the user's temporary folder and the machine's lock folder, so
// that tests (and engines of other developers) never meet.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "jobs/feedback_queue.h"
#include "jobs/job_queue_testing.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

// The children of a process, from the system's process table.
inline std::vector<pid_t> childProcessesOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks, so fields count from its end.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(line));
  }
  return children;
}

struct EngineRun {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

class EngineWorld {
 public:
  EngineWorld() {
    std::filesystem::create_directories(dir_ / "install/bin");
    std::filesystem::create_directories(dir_ / "temp");
    std::filesystem::create_directories(dir_ / "machine");
    for (const char* worker : {"LVXAT", "LVXReconstruction"})
      std::filesystem::create_symlink(TEST_WORKER, dir_ / "install/bin" / worker);
  }

  // The install's worker `name` ("LVXAT", "LVXReconstruction") is `program` from now on.
  void installWorker(const char* name, const std::filesystem::path& program) {
    std::filesystem::remove(dir_ / "install/bin" / name);
    std::filesystem::create_symlink(program, dir_ / "install/bin" / name);
  }

  std::filesystem::path path() const { return dir_.path(); }
  std::filesystem::path queue() const { return dir_ / "queue"; }
  std::filesystem::path project() const { return dir_ / "project/p.lvp"; }
  std::filesystem::path runsLog() const { return dir_ / "runs.log"; }

  // A pending job whose worker plays `script`.
  KVT::Job submit(TestJobDescription description, const std::string& script) const {
    description.definition = script;
    return submitTestJob(queue(), project(), description);
  }

  // The engine program that start() runs from now on (the built one until then).
  void useEngine(const std::filesystem::path& program) { program_ = program; }

  // Starts the engine with the arguments; it runs in the world until waited for.
  void start(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {program_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    engine_ = std::make_unique<KVT::ChildProcess>();
    ASSERT_TRUE(engine_->createOutputFile(dir_ / "engine.log"));
    ASSERT_TRUE(engine_->start(false, command, ""));
  }

  pid_t enginePid() const { return engine_ ? engine_->processId() : -1; }

  // Waits for the engine's end; a hang past the bound fails the test and kills it.
  EngineRun wait(std::chrono::seconds bound = std::chrono::seconds(90)) {
    EngineRun run;
    if (auto code = engine_->waitFor(bound)) {
      run.exitCode = *code;
    } else {
      ADD_FAILURE() << "the engine did not end within " << bound.count() << " s";
      engine_->sendSignal(SIGKILL);
      engine_->wait();
    }
    engine_.reset();
    run.output = readFile(dir_ / "engine.log");
    return run;
  }

  EngineRun run(const std::vector<std::string>& arguments,
                std::chrono::seconds bound = std::chrono::seconds(90)) {
    start(arguments);
    return wait(bound);
  }

  // The engine on the world's queue, for AT jobs unless said otherwise.
  EngineRun runQueue(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {queue().string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return run(arguments);
  }

  // Lines of the workers' shared log.
  std::vector<std::string> runs() const {
    std::ifstream in(runsLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Feedback channels that exist in the world.
  std::size_t channelCount() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "temp"))
      if (entry.path().parent_path().filename() == "Channels") ++count;
    return count;
  }

  std::filesystem::path folderOf(const KVT::Job& job) const {
    for (const char* folder : {"Pending/High", "Pending/Normal", "Pending/Low", "Running",
                               "Cancelled", "Completed", "Failed"})
      if (std::filesystem::exists(queue() / folder / job.jobFilePath.filename())) return folder;
    return "";
  }

#ifdef HOST_LAUNCHER
  // Whether engines can be started on machines of their own (root, UTS and mount namespaces).
  bool canMakeMachines() const {
    if (::geteuid() != 0) return false;
    KVT::ChildProcess probe;
    return probe.start(false, {HOST_LAUNCHER, "probe", (dir_ / "machine").string(), "/bin/true"},
                       "") &&
           probe.wait() == 0;
  }

  // Starts an engine with the arguments as the host `host`, with a lock folder of its own; its
  // output goes to "engine-<host>.log" in the world.
  std::unique_ptr<KVT::ChildProcess> startOn(const std::string& host,
                                             const std::vector<std::string>& arguments) const {
    auto engine = std::make_unique<KVT::ChildProcess>();
    EXPECT_TRUE(engine->createOutputFile(dir_ / ("engine-" + host + ".log")));
    std::vector<std::string> command = {HOST_LAUNCHER, host, (dir_ / "machine").string(),
                                        program_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    EXPECT_TRUE(engine->start(false, command, ""));
    return engine;
  }
#endif

  // Waits until the condition holds; false after a generous bound.
  template <typename Condition>
  static bool eventually(Condition condition,
                         std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  TempDir dir_;
  ScopedVariable install_{"LVX_QORV", (dir_ / "install").c_str()};
  ScopedVariable temp_{"TEMP", (dir_ / "temp").c_str()};
  ScopedVariable machine_{"TMPDIR", (dir_ / "machine").c_str()};
  ScopedVariable user_{"USERNAME", "tester"};
  // The per-user values of the world's user: none until a test stores one.
  ScopedVariable config_{"XDG_CONFIG_HOME", (dir_ / "config").c_str()};
  ScopedVariable appData_{"APPDATA", nullptr};
  ScopedVariable jobQueue_{"LVX_QORV_JOBQUEUE", nullptr};
  ScopedVariable log_{"LVX_TEST_WORKER_LOG", (dir_ / "runs.log").c_str()};
  std::unique_ptr<KVT::ChildProcess> engine_;
  std::filesystem::path program_ = LVX_ENGINE;
};

}  // namespace lvx::testing
