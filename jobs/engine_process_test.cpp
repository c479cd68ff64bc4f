/*
 * Checks a worker's job object from both ends of its feedback channel: the test plays the engine,
 * creating the channel first and then reading what the job sends. Messages, temporary files, the
 * watchdog's output and tools run on a job inside the test process, with made-up memory figures
 * and captured output. Ends that exit the process run in a separate probe program, judged by its
 * exit status, its last message and the files it leaves. In those cases the channel belongs to the
 * test process, so what the worker sent can still be read after its death.
 */
#include "jobs/engine_process.h"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/application.h"
#include "core/child_process.h"
#include "core/identity.h"
#include "core/system_memory.h"
#include "testing/capture.h"
#include "testing/scoped_resource_limit.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

namespace {

namespace fs = std::filesystem;
using lvx::testing::TempDir;

// A watchdog that never reaches its limit and says nothing about it.
KVT::MemoryProbe idleProbe() {
  KVT::MemoryProbe probe;
  probe.total = [] { return std::optional<std::uint64_t>(1000); };
  probe.usage = [] { return std::optional<std::uint64_t>(1); };
  return probe;
}

// Polls, because receive returns false at once when nothing waits. It returns false for a message
// that does not decode as well, so such a message is passed over and the next one is tried until
// the bound.
bool receiveWithin(KVT::FeedbackQueue& queue, KVT::Feedback& tree, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (queue.receive(tree)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class EngineProcessTest : public ::testing::Test {
 protected:
  // Declared before temp_, which takes its path: members are built in this order and destroyed in
  // reverse, so the folder outlives the variable that points to it.
  TempDir dir_;
  lvx::testing::ScopedVariable temp_{"TEMP", dir_.path().c_str()};
  std::string name_ = "job-1234-abcd";
};

TEST(MemoryLimit, NinetyFivePercentInWholeMebibytes) {
  const std::uint64_t gib = 1ull << 30;
  // Fractions are cut off, not rounded: 16384 MiB * 0.95 = 15564.8 gives 15564, and 8192 MiB *
  // 0.95 = 7782.4 gives 7782.
  EXPECT_EQ(KVT::memoryLimitMB(16 * gib), 15564u);
  EXPECT_EQ(KVT::memoryLimitMB(8 * gib), 7782u);
  EXPECT_FALSE(KVT::memoryUseExceedsLimit(950, 1000));
  EXPECT_TRUE(KVT::memoryUseExceedsLimit(951, 1000));
  // Dividing before multiplying keeps this figure within 64 bits and just below the true 95 %.
  // Inside the function, a plain usage * 100 would wrap around for such values.
  EXPECT_FALSE(KVT::memoryUseExceedsLimit(UINT64_MAX / 100 * 95, UINT64_MAX));
  EXPECT_TRUE(KVT::memoryUseExceedsLimit(UINT64_MAX, UINT64_MAX));
}

TEST_F(EngineProcessTest, MessagesCarryTheStageAndTheAtFigures) {
  KVT::FeedbackQueue engine;
  // The channel must exist before the job opens it, since opening only connects to a socket that
  // is already there.
  ASSERT_TRUE(engine.create(name_));
  lvx::testing::Quiet quiet;
  KVT::EngineProcess job(false, idleProbe());
  EXPECT_TRUE(job.sendProgress(3, "without channel")) << "nothing open: nothing to send";
  ASSERT_TRUE(job.openFeedbackQueue(name_));
  EXPECT_FALSE(job.openFeedbackQueue(name_)) << "one channel per job";
  EXPECT_TRUE(job.sendProgress(50, "Matching tie points...", 11));
  job.setStageName("tie point matching");
  EXPECT_TRUE(job.sendStageFailure());
  EXPECT_TRUE(job.sendStageFailure("No space left on device"));
  EXPECT_TRUE(job.sendInterrupted());
  EXPECT_TRUE(job.sendCompletion(8, "Relative"));

  KVT::Feedback tree;
  // The first message to arrive is the one with 50 %, which also shows that the earlier call
  // without a channel left nothing behind to be sent later.
  ASSERT_TRUE(receiveWithin(engine, tree, std::chrono::seconds(30)));
  EXPECT_EQ(tree.get<std::string>("Feedback.Status"), "Running");
  EXPECT_EQ(tree.get<int>("Feedback.Progress"), 50);
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "Matching tie points...");
  EXPECT_EQ(tree.get<int>("Feedback.NumberOfPhotos"), 11);
  ASSERT_TRUE(receiveWithin(engine, tree, std::chrono::seconds(30)));
  EXPECT_EQ(tree.get<std::string>("Feedback.Status"), "Failed");
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "Failed during tie point matching.");
  ASSERT_TRUE(receiveWithin(engine, tree, std::chrono::seconds(30)));
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"),
            "Failed during tie point matching: No space left on device.");
  ASSERT_TRUE(receiveWithin(engine, tree, std::chrono::seconds(30)));
  EXPECT_EQ(tree.get<std::string>("Feedback.Status"), "Interrupted");
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "Interrupted during tie point matching.");
  ASSERT_TRUE(receiveWithin(engine, tree, std::chrono::seconds(30)));
  EXPECT_EQ(tree.get<std::string>("Feedback.Status"), "Completed");
  EXPECT_EQ(tree.get<int>("Feedback.NumberOfPhotos"), 8);
  EXPECT_EQ(tree.get<std::string>("Feedback.PositioningLevel"), "Relative");
  // A decoded message replaces the whole tree, so no progress value can linger here from the first
  // message.
  EXPECT_FALSE(tree.get_optional<std::string>("Feedback.Progress"));
}

TEST_F(EngineProcessTest, TemporaryFilesGoUnlessKept) {
  for (const bool keep : {false, true}) {
    const fs::path root = dir_ / (keep ? "kept" : "removed");
    fs::create_directories(root / "full");
    fs::create_directories(root / "empty");
    std::ofstream(root / "full" / "inside.txt") << "x";
    std::ofstream(root / "file.txt") << "x";
    const auto printed = lvx::testing::capture([&] {
      KVT::EngineProcess job(keep, idleProbe());
      // Declared after the job and so destroyed before it: the job removes its files when the
      // working directory is no longer root. "file.txt" is found then only because its path was
      // made absolute when it was registered.
      lvx::testing::ScopedWorkingDirectory here(root);
      job.addTemporaryFile("file.txt");  // relative: against the working directory
      job.addTemporaryFile(root / "file.txt");
      job.addTemporaryFile(root / "empty");
      job.addTemporaryFile(root / "full");
      job.addTemporaryFile(root / "never-made");
    });
    EXPECT_EQ(fs::exists(root / "file.txt"), keep);
    EXPECT_EQ(fs::exists(root / "empty"), keep);
    EXPECT_TRUE(fs::exists(root / "full" / "inside.txt")) << "a folder that holds files stays";
    EXPECT_NE(printed.out.find(keep ? "Keeping temporary files\n" : "Removing temporary files\n"),
              std::string::npos);
    // Removing the full folder and the path that was never made both fail, and neither failure may
    // reach the error stream.
    EXPECT_EQ(printed.err, "");
  }
}

TEST_F(EngineProcessTest, WatchdogWithoutTotalOnlyWarns) {
  KVT::MemoryProbe probe;
  probe.total = [] { return std::optional<std::uint64_t>(); };
  probe.usage = [] { return std::optional<std::uint64_t>(UINT64_MAX); };
  // The job lives and dies inside the capture, so whatever its constructor and destructor print is
  // included.
  const auto printed = lvx::testing::capture([&] { KVT::EngineProcess job(true, probe); });
  EXPECT_NE(printed.err.find("Warning: could not determine total system memory. There will be no "
                             "protection against swapping\n"),
            std::string::npos);
}

// The limit line is on the output before the job writes its first line: written from the
// watchdog's thread at some later moment, it would land inside a line the job writes piece by
// piece. A machine slow to tell its memory gives the watchdog's thread the time to come late.
TEST_F(EngineProcessTest, WatchdogTellsItsLimitBeforeTheJobWrites) {
  KVT::MemoryProbe probe = idleProbe();
  probe.total = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 2097152000 bytes are 2000 MiB, of which 95 % are the 1900 MB expected below.
    return std::optional<std::uint64_t>(2097152000);
  };
  const auto printed = lvx::testing::capture([&] {
    KVT::EngineProcess job(true, probe);
    std::cout << "Error: the job's line "
              << "in pieces" << std::endl;
  });
  // Position 0 means that the limit line opens the output and the job's line follows it unbroken.
  // Only this beginning is compared, as the destructor prints its own line about temporary files
  // afterwards.
  EXPECT_EQ(printed.out.find("The process will automatically terminate if memory usage exceeds "
                             "1900 MB\nError: the job's line in pieces\n"),
            0u)
      << printed.out;
}

// No reading before the first interval has passed: the worker opens its channel meanwhile, so an
// end for want of memory always reaches the engine.
TEST_F(EngineProcessTest, WatchdogReadsOnlyAfterAnInterval) {
  // Atomic because the watchdog calls the probe from its own thread.
  std::atomic<int> readings{0};
  KVT::MemoryProbe probe = idleProbe();
  probe.usage = [&readings] {
    ++readings;
    return std::optional<std::uint64_t>(1);
  };
  // The destructor has to wake the watchdog out of this wait; if it merely waited for the interval
  // to pass, the test would hang for an hour.
  probe.interval = std::chrono::hours(1);
  lvx::testing::capture([&] { KVT::EngineProcess job(true, probe); });
  EXPECT_EQ(readings, 0);
}

// A resident-set limit ("ulimit -m") below the machine's memory is the total the watchdog keeps
// under; the kernel does not enforce it.
TEST(SystemMemoryProbe, TakesTheResidentSetLimitWhenLower) {
  const std::optional<std::uint64_t> machine = KVT::totalSystemMemory();
  ASSERT_TRUE(machine);
  struct Case {
    rlim_t limit;
    std::uint64_t total;
  };
  // A lower limit wins, while a limit of twice the memory, or none at all, leaves the machine's
  // own figure.
  const Case cases[] = {
      {64u << 20, 64u << 20},
      {static_cast<rlim_t>(*machine) * 2, *machine},
      {RLIM_INFINITY, *machine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    lvx::testing::ScopedResourceLimit limit(RLIMIT_RSS, c.limit);
    if (!limit.ok()) GTEST_SKIP() << "the hard resident-set limit is below " << c.limit;
    EXPECT_EQ(KVT::systemMemoryProbe().total(), c.total);
  }
}

// The abrupt ends: the last message names the stage, nothing unfinished is left behind.
TEST_F(EngineProcessTest, AbruptEndsSendTheLastMessageAndLeaveNoUnfinishedFile) {
  struct Case {
    const char* mode;
    int exitCode;
    const char* status;
    const char* message;
  };
  // The last two cases reach the same message by different ways: in "memory" the watchdog sees the
  // use go from 950 to 951 of 1000, in "allocation" a tool run by the job throws std::bad_alloc.
  const Case cases[] = {
      {"signal", KVT::kInterruptedExitCode, "Interrupted",
       "Interrupted during keypoint extraction."},
      {"memory", 1, "Failed", "Failed during keypoint extraction due to insufficient memory."},
      {"allocation", 1, "Failed", "Failed during keypoint extraction due to insufficient memory."},
  };
  for (const Case& c : cases) {
    const fs::path work = dir_ / c.mode;
    fs::create_directories(work);
    KVT::FeedbackQueue engine;
    // Each mode needs a name of its own: closing a queue leaves its folder on disk, and create
    // refuses a name whose folder exists.
    ASSERT_TRUE(engine.create(name_ + c.mode));
    KVT::ChildProcess worker;
    ASSERT_TRUE(worker.createOutputFile(work / "log"));
    ASSERT_TRUE(
        worker.start(false, {ENGINE_PROCESS_PROBE, c.mode, name_ + c.mode, work.string()}, ""));
    // Waiting before reading is fine: messages sent by a process that has exited stay readable on
    // its connection.
    EXPECT_EQ(worker.wait(), c.exitCode) << c.mode;
    KVT::Feedback tree;
    ASSERT_TRUE(receiveWithin(engine, tree, std::chrono::seconds(30))) << c.mode;
    EXPECT_EQ(tree.get<std::string>("Feedback.Status"), c.status);
    EXPECT_EQ(tree.get<std::string>("Feedback.Message"), c.message);
    EXPECT_FALSE(engine.receive(tree)) << "nothing follows the last message";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(work))
      left.insert(entry.path().filename().string());
    // The scratch file, the ".part" copy and the lock file were all in this folder when the end
    // came; the log is the test's own.
    EXPECT_EQ(left, std::set<std::string>{"log"}) << c.mode;
  }
}

// A signal that comes after the job is gone still ends the worker as interrupted, and says so.
TEST_F(EngineProcessTest, SignalAfterTheJobEndsIsReported) {
  KVT::ChildProcess worker;
  ASSERT_TRUE(worker.createOutputFile(dir_ / "log"));
  // No channel is created here, because in this mode the probe never opens one.
  ASSERT_TRUE(
      worker.start(false, {ENGINE_PROCESS_PROBE, "ended", name_, dir_.path().string()}, ""));
  EXPECT_EQ(worker.wait(), KVT::kInterruptedExitCode);
  std::ifstream log(dir_ / "log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Interrupted after the end of the job"), std::string::npos) << text;
}

// The engine killed outright: its worker ends as if interrupted, leaving no unfinished file.
TEST_F(EngineProcessTest, AWorkerEndsWhenItsEngineDies) {
  // Orphans become this process's children, so that their end can be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path work = dir_ / "orphan";
  fs::create_directories(work);
  KVT::FeedbackQueue channel;
  ASSERT_TRUE(channel.create(name_));
  // A shell stands in for the engine: the worker is its child.
  KVT::ChildProcess engine;
  ASSERT_TRUE(engine.createOutputFile(work / "log"));
  // The shell runs the probe in the background and waits, so it stays the parent instead of being
  // replaced by the probe. "$0" is the probe's path and "$@" its three arguments.
  ASSERT_TRUE(engine.start(false,
                           {"/bin/sh", "-c", "\"$0\" \"$@\" & wait", ENGINE_PROCESS_PROBE, "orphan",
                            name_, work.string()},
                           ""));
  // Beside the work folder, not in it, so that it does not show up among the files left behind.
  const fs::path pidFile = work.string() + ".pid";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The probe writes its id only after its channel, signal handler and unfinished files are set
  // up, so the kill below meets a complete job.
  while (lvx::testing::readFile(pidFile).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t worker = std::stoi(lvx::testing::readFile(pidFile));

  // SIGKILL cannot be caught, so the shell has no chance to pass anything on to its worker.
  engine.sendSignal(SIGKILL);
  engine.wait();
  int status = 0;
  ASSERT_EQ(::waitpid(worker, &status, 0), worker);
  // The worker must have exited by itself; a death by signal would have skipped the cleanup and
  // the last message.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), KVT::kInterruptedExitCode);
  KVT::Feedback tree;
  ASSERT_TRUE(receiveWithin(channel, tree, std::chrono::seconds(30)));
  EXPECT_EQ(tree.get<std::string>("Feedback.Message"), "Interrupted during keypoint extraction.");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(work))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"log"});
}

}  // namespace

// A tool gets its arguments as they are and its result comes back unchanged, after the lines that
// end its run record.
TEST_F(EngineProcessTest, ToolsRunInProcessOnTheirArguments) {
  // Spaces, both kinds of quotes and an ampersand would be split or altered if the vector were
  // joined into a command text on the way.
  const std::vector<std::string> arguments = {"ExtractCloud", "--input", "a \"b\" 'c' & d.kvt",
                                              "--double"};
  std::vector<std::string> received;
  const KVT::ToolEntry tool = [&](int argc, char** argv) {
    KVT::beginRun(argc, argv);
    received.assign(argv, argv + argc);
    std::cout << "tool at work" << std::endl;
    return 3;
  };
  int result = 0;
  const auto printed = lvx::testing::capture([&] {
    KVT::EngineProcess job(false, idleProbe());
    result = job.runTool(arguments, tool);
  });
  EXPECT_EQ(result, 3);
  EXPECT_EQ(received, arguments);
  const std::size_t work = printed.out.find("tool at work");
  ASSERT_NE(work, std::string::npos);
  // The search starts at the tool's own line, so an "Ending" printed before it would not count.
  EXPECT_NE(printed.out.find("Ending", work), std::string::npos) << printed.out;
}

TEST(WorkerExitCode, ToolResultsTheEngineCanTellApart) {
  // A status keeps only the low 8 bits: 256 would arrive as 0, a success, and -1 as 255. 130 would
  // fit but reads as an interruption, and 0 as success, so both become 1.
  const std::pair<int, int> cases[] = {{3, 3},   {1, 1},  {255, 255}, {256, 1},
                                       {130, 1}, {-1, 1}, {0, 1},     {0x7FFFFFFF, 1}};
  for (const auto& [tool, worker] : cases) EXPECT_EQ(KVT::workerExitCode(tool), worker) << tool;
}
