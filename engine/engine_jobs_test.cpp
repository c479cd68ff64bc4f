// LVXEngine running jobs with the test worker: order, outcomes, feedback, cancellation, signals.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>

#include "core/application.h"
#include "core/environment.h"
#include "engine/engine_testing.h"
#include "testing/scoped_resource_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::EngineRun;
using lvx::testing::EngineWorld;
using lvx::testing::feedbackOf;
using lvx::testing::TestJobDescription;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A worker's line in the runs log begins with this name, which is how a run is matched to its job.
// The job must have a definition path, since the result is dereferenced at once.
std::string definitionName(const KVT::Job& job) {
  return job.definitionFilePath()->filename().string();
}

// The definition file names of the worker runs, in order.
std::vector<std::string> runOrder(const EngineWorld& world) {
  std::vector<std::string> order;
  // Keeps the text before the first blank: "definition_x.xml 4711" gives "definition_x.xml". Other
  // lines in the log, such as "interrupt", are passed over.
  for (const std::string& line : world.runs())
    if (line.rfind("definition_", 0) == 0) order.push_back(line.substr(0, line.find(' ')));
  return order;
}

// Jobs made with the defaults share one priority and one submit time, so only the name sets them
// apart. Both the time and the name go into the job's file name, as in
// "job_20150201T100000_victim".
TestJobDescription description(const std::string& name,
                               KVT::JobPriority priority = KVT::kNormalPriority,
                               const std::string& time = "2015-02-01 10:00:00") {
  TestJobDescription s;
  s.name = name;
  s.priority = priority;
  s.submitTime = time;
  return s;
}

// Every run ends with no feedback channel left.
class EngineJobs : public ::testing::Test {
 protected:
  // A destructor body runs before the members are destroyed, so world_ can still be asked here.
  // The check follows each test of the fixture; a test that kills its engine has to see to it that
  // the channel is gone by then.
  ~EngineJobs() override { EXPECT_EQ(world_.channelCount(), 0u); }
  EngineWorld world_;
};

// The four plain jobs are submitted in the reverse of the expected order, so an engine that took
// them as they came would fail. "a" and "b" share priority and submit time, which leaves the name
// to decide between them.
TEST_F(EngineJobs, PriorityThenNameOrderAndTheJobsThatStay) {
  const auto low = world_.submit(description("low", KVT::kLowPriority), "exit 0");
  const auto normal = world_.submit(description("normal"), "exit 0");
  const auto high2 =
      world_.submit(description("b", KVT::kHighPriority, "2015-02-01 10:00:01"), "exit 0");
  const auto high1 =
      world_.submit(description("a", KVT::kHighPriority, "2015-02-01 10:00:01"), "exit 0");
  // The type is not the one asked for with "--type AT", yet the job is expected in "Failed" for
  // its version. The version is thus judged before the type filter, which would have left the job
  // in "Pending" as it does the tile job.
  const auto old = world_.submit(
      [] {
        auto s = description("old", KVT::kHighPriority);
        s.version = "1.1";
        s.type = "Unknown";
        return s;
      }(),
      "exit 0");
  const auto tile = world_.submit(
      [] {
        auto s = description("tile");
        s.type = "TileProduction";
        s.itemPath = "Block_1/Reconstruction_1/Production_1/Tile_1";
        return s;
      }(),
      "exit 0");
  auto orphanDescription = description("orphan");
  orphanDescription.definition = "exit 0";
  const auto orphan =
      lvx::testing::submitTestJob(world_.queue(), world_.path() / "gone/p.lvp", orphanDescription);
  // Removed after the submission, so the waiting job names a project that is not there. Such a job
  // is left where it is and reported, not failed.
  fs::remove(world_.path() / "gone/p.lvp");

  const EngineRun run = world_.runQueue({"--type", "AT"});
  // Jobs that fail do not make the engine itself fail: the exit code stays 0 although "old" ends
  // in "Failed".
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(runOrder(world_),
            (std::vector<std::string>{definitionName(high1), definitionName(high2),
                                      definitionName(normal), definitionName(low)}));
  for (const auto* job : {&high1, &high2, &normal, &low}) {
    EXPECT_EQ(world_.folderOf(*job), "Completed");
    EXPECT_EQ(feedbackOf(*job).first, "Completed");
  }
  // Another version: claimed, then failed without a worker.
  EXPECT_EQ(world_.folderOf(old), "Failed");
  EXPECT_EQ(feedbackOf(old), std::make_pair(std::string("Failed"),
                                            std::string("Incompatible job version. Please resubmit "
                                                        "the job with a compatible version.")));
  EXPECT_EQ(world_.folderOf(tile), "Pending/Normal") << "a type this engine does not take";
  EXPECT_EQ(world_.folderOf(orphan), "Pending/Normal");
  EXPECT_TRUE(contains(run.output, "Ignoring job \"" + orphan.jobFilePath.string() +
                                       "\" : project \"" + (world_.path() / "gone/p.lvp").string() +
                                       "\" not found"));
  KVT::Job done;
  // high1 still holds the values of its submission; what the engine filled in has to be read back
  // from the moved file. The assertion stops the test here, as the checks below mean nothing on a
  // job that was not loaded.
  ASSERT_TRUE(done.load(world_.queue() / "Completed" / high1.jobFilePath.filename()));
  EXPECT_EQ(done.runUserName, "tester");
  EXPECT_FALSE(done.endTime.is_not_a_date_time());
  // The text stops before the seconds, which vary from run to run.
  EXPECT_TRUE(
      contains(run.output, "] Job \"" + high1.stem() + "\" successfully completed in 00:00:"));
}

TEST_F(EngineJobs, OutcomesAndTheirFeedback) {
  struct Case {
    const char* name;
    std::string script;
    const char* folder;
    const char* status;
    const char* message;
  };
  // The exit decides the folder, and the messages sent before it decide at most the text. A worker
  // that sent "Failed" but exits with 0 completes with an empty message; one that exits with 1
  // keeps its own failure message if it sent one and otherwise gets "The job failed.". Exit 255 is
  // an ordinary exit, so no signal is named for it.
  const Case cases[] = {
      {"completes",
       "send Running 50 Matching\nkey NumberOfPhotos 11\nkey PositioningLevel Relative\n"
       "send Completed\nexit 0",
       "Completed", "Completed", ""},
      {"own failure", "send Failed - Failed during matching.\nexit 1", "Failed", "Failed",
       "Failed during matching."},
      {"silent failure", "send Running 10 Step\nexit 1", "Failed", "Failed", "The job failed."},
      {"failure then success", "send Failed - Oops\nexit 0", "Completed", "Completed", ""},
      {"exit 255", "exit 255", "Failed", "Failed", "The job failed."},
      {"aborted", "abort", "Failed", "Failed",
       "The job failed. The worker was ended by the signal SIGABRT (Aborted)."},
      {"interrupted by another", "signal-self 2", "Failed", "Failed",
       "The job failed. The worker was ended by the signal SIGINT (Interrupt)."},
      {"garbage message", "raw garbage\nsend Completed\nexit 0", "Completed", "Completed", ""},
  };
  std::vector<KVT::Job> jobs;
  // jobs[i] belongs to cases[i]. The checks after the loop also rely on the first two places:
  // jobs[0] is "completes" and jobs[1] is "own failure".
  for (const Case& c : cases) jobs.push_back(world_.submit(description(c.name), c.script));
  const EngineRun run = world_.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(world_.folderOf(jobs[i]), cases[i].folder);
    EXPECT_EQ(feedbackOf(jobs[i]),
              std::make_pair(std::string(cases[i].status), std::string(cases[i].message)));
  }
  KVT::Feedback completed;
  KVT::loadPropertyTree(completed, *jobs[0].feedbackFilePath(), false);
  // The two keys were sent before "Completed". They would be missing if the engine replaced the
  // worker's feedback with a bare completion of its own.
  EXPECT_EQ(completed.get("Feedback.NumberOfPhotos", ""), "11") << "the worker's own completion";
  EXPECT_EQ(completed.get("Feedback.PositioningLevel", ""), "Relative");
  // Comes from the "garbage message" case: the unreadable message costs one error line, and the
  // messages after it are still taken.
  EXPECT_TRUE(contains(run.output, "Error: Failed to deserialize message\n"));
  EXPECT_TRUE(contains(run.output, "] Job \"" + jobs[1].stem() + "\" failed after 00:00:"));
}

// The feedback status found with a waiting job decides what becomes of it: "Completed" and
// "Running" make the job obsolete, "Failed" lets it run again, and feedback that cannot be read
// fails it. The fifth job fails for its item path instead.
TEST_F(EngineJobs, ObsoleteAndUnreadableFeedback) {
  auto completed = description("completed");
  completed.feedbackStatus = "Completed";
  auto running = description("running");
  running.feedbackStatus = "Running";
  auto missing = description("missing");
  missing.feedbackStatus = "";
  auto failedBefore = description("failed");
  failedBefore.feedbackStatus = "Failed";
  auto escaping = description("escaping");
  // Climbs out of the project through "..", so the engine has to reject the job before it creates
  // a folder or a file for it.
  escaping.itemPath = "../../outside";
  const auto a = world_.submit(completed, "exit 0");
  const auto b = world_.submit(running, "exit 0");
  const auto c = world_.submit(missing, "exit 0");
  const auto d = world_.submit(failedBefore, "exit 0");
  const auto e = world_.submit(escaping, "exit 0");
  const EngineRun run = world_.runQueue({"--type", "AT"});
  for (const auto* job : {&a, &b}) {
    // An empty folder name means that the job file is in none of the queue's folders.
    EXPECT_EQ(world_.folderOf(*job), "") << "deleted";
    EXPECT_TRUE(contains(run.output, "] Job \"" + job->stem() + "\" removed for being obsolete"));
  }
  // A feedback file that cannot be read fails the job with a message; the job stays known.
  EXPECT_EQ(world_.folderOf(c), "Failed");
  EXPECT_EQ(feedbackOf(c).first, "Failed");
  EXPECT_TRUE(contains(feedbackOf(c).second, "Failed to read feedback file"));
  EXPECT_EQ(world_.folderOf(d), "Completed") << "a failed job submitted again runs";
  EXPECT_EQ(world_.folderOf(e), "Failed");
  EXPECT_FALSE(fs::exists(world_.path() / "outside")) << "nothing is written outside the project";
  // Of the five jobs only the resubmitted one reaches a worker; the others are settled by the
  // engine alone.
  EXPECT_EQ(runOrder(world_), std::vector<std::string>{definitionName(d)});
}

// Job files in "Pending" whose content is no job go to "Failed" with a line naming each and its
// damage; where the part read names the job's item, its feedback says so too. The other jobs run.
TEST_F(EngineJobs, DamagedJobFilesAreMovedToFailed) {
  const auto good = world_.submit(description("good"), "exit 0");
  const auto timed = world_.submit(description("timed"), "exit 0");
  const fs::path pending = world_.queue() / "Pending" / "Normal";
  std::string text = lvx::testing::readFile(timed.jobFilePath);
  const std::size_t time = text.find("20150201T100000");
  // Without a match the replace below would throw std::out_of_range, so a changed time format is
  // reported here together with the text.
  ASSERT_NE(time, std::string::npos) << text;
  // 15 is the length of "20150201T100000". Only the time is spoilt: the file stays well-formed XML
  // and still names its item, which is what lets the engine write feedback for this job.
  lvx::testing::writeFile(timed.jobFilePath, text.replace(time, 15, "yesterday"));
  const std::string whole = lvx::testing::readFile(good.jobFilePath);
  // The names carry times from 09:00:00 on, an hour before that of the good job, so they sort
  // ahead of it. Its completion then shows that damaged files do not hold up the queue.
  const struct {
    const char* name;
    std::string content;
    std::string damage;
  } files[] = {
      {"job_20150201T090000_cut.xml", whole.substr(0, whole.size() / 2), "the file is not XML"},
      {"job_20150201T090001_empty.xml", "", "the file is empty"},
      {"job_20150201T090002_garbage.xml", "\x01\x02garbage\xff", "the file is not XML"},
      {"job_20150201T090003_other.xml", "<Other/>", "no \"Job\" element"},
      {"job_20150201T090004_untyped.xml", "<Job version=\"1.2\"><ProjectPath>p</ProjectPath></Job>",
       "no \"Job.Type\""},
  };
  for (const auto& f : files) lvx::testing::writeFile(pending / f.name, f.content);

  const EngineRun run = world_.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world_.folderOf(good), "Completed");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(fs::exists(pending / f.name));
    // The comparison covers the whole content, including the empty file and the bytes that are not
    // text: moving must not rewrite anything.
    EXPECT_EQ(lvx::testing::readFile(world_.queue() / "Failed" / f.name), f.content) << "as it was";
    EXPECT_TRUE(contains(run.output, "Error: Damaged job file \"" + (pending / f.name).string() +
                                         "\" (" + f.damage + ") moved to \"Failed\""))
        << run.output;
  }
  EXPECT_EQ(world_.folderOf(timed), "Failed");
  EXPECT_EQ(
      feedbackOf(timed),
      std::make_pair(std::string("Failed"),
                     std::string("The job file is damaged: \"Job.SubmitTime\" is not a time.")));
  EXPECT_EQ(runOrder(world_), std::vector<std::string>{definitionName(good)});
}

// The item of a job removed from its project after the submission: the job fails naming it, with
// no word about the feedback file that went with it.
TEST_F(EngineJobs, AJobWhoseItemIsGoneSaysSo) {
  auto gone = description("gone");
  gone.itemPath = "Block_2";
  const auto job = world_.submit(gone, "exit 0");
  // The job file stays in "Pending" while the folder that would take its feedback is gone.
  fs::remove_all(*job.itemDirectory());
  const EngineRun run = world_.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world_.folderOf(job), "Failed");
  EXPECT_TRUE(contains(run.output, "Error: The item \"Block_2\" of job \"" + job.stem() +
                                       "\" is missing from project \"" + world_.project().string() +
                                       "\"\n"))
      << run.output;
  // The missing item is the cause and the missing feedback file only follows from it, so the word
  // must not turn up anywhere in the output.
  EXPECT_FALSE(contains(run.output, "feedback")) << run.output;
  EXPECT_FALSE(fs::exists(*job.itemDirectory())) << "nothing made for it";
  EXPECT_TRUE(world_.runs().empty());
}

TEST_F(EngineJobs, ArgumentsLogsAndTemporaryFolders) {
  // A project folder whose name holds quotes, "%" and blanks reaches the worker unchanged. The
  // worker ends interrupted once (the job goes back and is taken again), then completes.
  auto odd = description("odd");
  // The first run finds no file "again", writes it and exits with 130, which is 128 + 2, the usual
  // code for an end by SIGINT. The second run finds the file and exits with 0. The print comes
  // first so that both runs leave a line in their logs.
  odd.definition = "print hello from the worker\nexit-if-exists again 0\nwrite again x\nexit 130";
  const fs::path project = world_.path() / "pro \"%TEMP%\" ject/p.lvp";
  const auto job = lvx::testing::submitTestJob(world_.queue(), project, odd);
  const EngineRun run = world_.runQueue({"--type", "AT", "--keep_tmp_files"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world_.folderOf(job), "Completed");
  EXPECT_EQ(world_.runs().size(), 2u);
  const fs::path item = *job.itemDirectory();
  const std::string first = lvx::testing::readFile(item / (job.stem() + ".log"));
  // Both runs belong to the same job, so the second log needs a name of its own; the suffix "_0"
  // keeps one from overwriting the other.
  const std::string second = lvx::testing::readFile(item / (job.stem() + "_0.log"));
  EXPECT_TRUE(contains(first, "hello from the worker"));
  EXPECT_TRUE(contains(second, "hello from the worker"));
  // The brackets mark where each argument begins and ends. A path split at a blank, stripped of
  // its quotes or with "%TEMP%" expanded would not match.
  EXPECT_TRUE(contains(first, "[--definition] [" + job.definitionFilePath()->string() + "]"))
      << first;
  EXPECT_TRUE(contains(first, "[--keep_tmp_files]"));
  EXPECT_TRUE(contains(run.output, "The Engine will not delete temporary job directories from"));
  // The kept job folders with their local logs.
  std::size_t kept = 0;
  // The folder name carries the effective user id, so the test has to build it from the same id.
  const fs::path root =
      world_.path() / "temp" / ("Korvath-" + std::to_string(::geteuid())) / "Lumivox";
  for (const auto& entry : fs::directory_iterator(root))
    if (fs::exists(entry.path() / "tmp.log")) ++kept;
  EXPECT_GE(kept, 2u);
}

// Whether the worker of the job has started.
bool started(const EngineWorld& world, const KVT::Job& job) {
  // runOrder returns a new vector at each call; begin and end have to come from one and the same
  // copy.
  const auto order = runOrder(world);
  return std::find(order.begin(), order.end(), definitionName(job)) != order.end();
}

TEST_F(EngineJobs, CancelledJobsAreInterruptedAndStayCancelled) {
  // The script would sleep for 60 s, so the job ends early only if the engine interrupts the
  // worker. "next" has the lower priority and therefore waits behind it.
  const auto sleeper = world_.submit(description("sleeper"),
                                     "on-interrupt exit\nsend Running 5 Working\nsleep 60000");
  const auto next = world_.submit(description("next", KVT::kLowPriority), "exit 0");
  world_.start({world_.queue().string(), "--type", "AT"});
  // Cancelling before the worker has started would take the job out of "Pending" and never test
  // the interruption.
  ASSERT_TRUE(EngineWorld::eventually([&] { return started(world_, sleeper); }));
  // The user cancels: the job file leaves "Running".
  ASSERT_TRUE(KVT::cancelJob(world_.queue(), sleeper.jobFilePath.filename().string(), 3));
  const EngineRun run = world_.wait();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(world_.folderOf(sleeper), "Cancelled");
  // The feedback is the same as for a job that is put back; the folder is what tells a cancelled
  // job apart.
  EXPECT_EQ(feedbackOf(sleeper),
            std::make_pair(std::string("Interrupted"), std::string("The job was interrupted.")));
  EXPECT_EQ(world_.folderOf(next), "Completed") << "the engine goes on";
}

TEST_F(EngineJobs, ACancelDuringTheInterruptWaitIsKept) {
  const auto slow = world_.submit(description("slow"), "on-interrupt slow\nsleep 60000");
  world_.start({world_.queue().string(), "--type", "AT"});
  ASSERT_TRUE(EngineWorld::eventually([&] { return started(world_, slow); }));
  // The engine is asked to close: it interrupts the worker, which takes 2 s to end; the user
  // cancels the job meanwhile.
  lvx::testing::writeFile(world_.queue() / "Engines" / (KVT::hostName().value_or("") + ".close"),
                          "");
  // The worker logs "interrupt" when the signal reaches it. Waiting for that line places the
  // cancellation inside the engine's wait for the worker's end, the moment this test is about.
  ASSERT_TRUE(EngineWorld::eventually([&] {
    const auto lines = world_.runs();
    return std::count(lines.begin(), lines.end(), "interrupt") > 0;
  }));
  ASSERT_TRUE(KVT::cancelJob(world_.queue(), slow.jobFilePath.filename().string(), 3));
  const EngineRun run = world_.wait();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // A closing engine normally returns its job to "Pending", so here two outcomes compete and the
  // user's cancellation has to win.
  EXPECT_EQ(world_.folderOf(slow), "Cancelled") << "never put back into Pending";
  EXPECT_EQ(feedbackOf(slow).first, "Interrupted");
}

TEST_F(EngineJobs, AKilledWorkerFailsItsJobAndTheEngineGoesOn) {
  const auto victim = world_.submit(description("victim", KVT::kHighPriority),
                                    "send Running 5 Working\nsleep 60000");
  const auto next = world_.submit(description("next"), "exit 0");
  world_.start({world_.queue().string(), "--type", "AT"});
  ASSERT_TRUE(EngineWorld::eventually([&] { return !world_.runs().empty(); }));
  // The victim has the higher priority, so the first line is its own. The last word of the line is
  // the worker's process id: "definition_x.xml 4711" gives 4711.
  const std::string line = world_.runs().front();
  ::kill(std::stoi(line.substr(line.rfind(' ') + 1)), SIGKILL);
  const EngineRun run = world_.wait();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(world_.folderOf(victim), "Failed");
  const std::string cause = "The job failed. The worker was ended by the signal SIGKILL (Killed).";
  EXPECT_EQ(feedbackOf(victim).second, cause);
  const std::string log = lvx::testing::readFile(*victim.logFilePath());
  EXPECT_TRUE(contains(log, "[--feedback]")) << "the worker's lines stay: " << log;
  // The engine's line comes after what the worker logged, and the leading line break shows that it
  // starts on a line of its own.
  EXPECT_TRUE(contains(log, "\nError: " + cause + "\n")) << log;
  EXPECT_TRUE(
      contains(run.output, "Error: The worker was ended by the signal SIGKILL (Killed).\n"));
  EXPECT_EQ(world_.folderOf(next), "Completed");
}

// A worker killed while its memory use, as the engine last read it, was near the limit its
// watchdog keeps (95 % of the memory it may use, here a resident-set limit): the memory ran out.
TEST_F(EngineJobs, AWorkerKilledNearTheMemoryLimitRanOutOfMemory) {
  // 100 << 20 bytes are 100 MB, so the watchdog's limit is 95 MB, and the 92 MB allocated below
  // come near it without reaching it. Linux does not enforce RLIMIT_RSS itself, so the kill comes
  // from the script. The limit is set before the engine starts because child processes inherit it.
  const lvx::testing::ScopedResourceLimit limit(RLIMIT_RSS, 100 << 20);
  ASSERT_TRUE(limit.ok());
  // Killed once the engine has written the message sent after the allocation: it reads the
  // worker's memory before it writes.
  const auto victim =
      world_.submit(description("victim"),
                    "allocate 92\nsend Running 5 Working\n"
                    "wait-for-text feedback_job_20150201T100000_victim.xml Running\n"
                    "signal-self 9");
  const EngineRun run = world_.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // Ends at the bracket because the megabytes used vary between runs. The fixed parts before and
  // after that number are checked separately.
  const std::string cause =
      "The job failed. The worker was ended by the signal SIGKILL (Killed): the memory ran out (";
  EXPECT_EQ(feedbackOf(victim).second.substr(0, cause.size()), cause) << feedbackOf(victim).second;
  EXPECT_TRUE(contains(feedbackOf(victim).second, " MB used, the limit is 95 MB)."))
      << feedbackOf(victim).second;
  EXPECT_TRUE(contains(lvx::testing::readFile(*victim.logFilePath()), "\nError: " + cause));
}

TEST_F(EngineJobs, PauseLetsTheRunningJobComplete) {
  // The sleep of 1.5 s leaves time to write the pause file while this job is still running.
  const auto first = world_.submit(description("first", KVT::kHighPriority), "sleep 1500\nexit 0");
  const auto second = world_.submit(description("second"), "exit 0");
  world_.start({world_.queue().string(), "--type", "AT"});
  // A pause file written before the first job was taken could leave both jobs in "Pending".
  ASSERT_TRUE(EngineWorld::eventually([&] { return !world_.runs().empty(); }));
  const fs::path pause = world_.queue() / "Engines" / (KVT::hostName().value_or("") + ".pause");
  lvx::testing::writeFile(pause, "");
  const EngineRun run = world_.wait();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.output, "] Entering paused mode"));
  EXPECT_EQ(world_.folderOf(first), "Completed");
  EXPECT_EQ(world_.folderOf(second), "Pending/Normal");
  // The engine leaves the pause file in place, unlike the close file, which is gone after the
  // engine has ended.
  EXPECT_TRUE(fs::exists(pause));
  // The paused engine has ended and taken its description with it.
  EXPECT_EQ(KVT::countEngines(world_.queue()), 0u);
}

// The engine asked to stop while a job runs puts the job back, interrupting its worker once.
TEST_F(EngineJobs, CloseFileAndSignalsPutTheJobBack) {
  // The first three are ways to ask the engine to stop. The fourth asks through the close file as
  // well, but its worker does not react to the interrupt.
  const char* const ways[] = {"close", "SIGINT", "SIGTERM", "ignoring worker"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    // The rounds share one world. Lines left from the round before would end the wait for the
    // worker at once and spoil the count of interrupts.
    fs::remove(world_.runsLog());
    const bool ignoring = std::string(way) == "ignoring worker";
    const auto job = world_.submit(description(std::string("job_") + way + "x", KVT::kLowPriority),
                                   std::string("on-interrupt ") + (ignoring ? "ignore" : "exit") +
                                       "\nsend Running 10 Working\nsleep 60000");
    world_.start({world_.queue().string(), "--type", "AT"});
    ASSERT_TRUE(EngineWorld::eventually([&] { return !world_.runs().empty(); }));
    if (std::string(way) == "SIGINT")
      ::kill(world_.enginePid(), SIGINT);
    else if (std::string(way) == "SIGTERM")
      ::kill(world_.enginePid(), SIGTERM);
    else
      lvx::testing::writeFile(
          world_.queue() / "Engines" / (KVT::hostName().value_or("") + ".close"), "");
    const auto started = std::chrono::steady_clock::now();
    const EngineRun run = world_.wait();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    if (ignoring) {
      // The worker would sleep for 60 s and ignores the interrupt, so the engine has to wait out
      // its grace period and then end it by force. The bound proves that the wait took place.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 9s) << "after the grace period";
    }
    EXPECT_EQ(world_.folderOf(job), "Pending/Low");
    KVT::Job back;
    ASSERT_TRUE(back.load(world_.queue() / "Pending/Low" / job.jobFilePath.filename()));
    // With start time and host cleared, the job looks as if no engine had ever taken it.
    EXPECT_TRUE(back.startTime.is_not_a_date_time());
    EXPECT_EQ(back.runHostName, "");
    EXPECT_EQ(feedbackOf(job),
              std::make_pair(std::string("Interrupted"), std::string("The job was interrupted.")));
    const auto lines = world_.runs();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("interrupt", 0) == 0; }),
              1)
        << "the worker is interrupted exactly once";
    EXPECT_FALSE(
        fs::exists(world_.queue() / "Engines" / (KVT::hostName().value_or("") + ".close")));
    // The job was put back into "Pending", so the engine of the next round would take it along
    // with that round's own job.
    fs::remove(back.jobFilePath);
  }
}

TEST_F(EngineJobs, AKilledEngineLeavesTheMachineLockFree) {
  const auto job = world_.submit(description("long"), "sleep 20000");
  world_.start({world_.queue().string(), "--type", "AT"});
  ASSERT_TRUE(EngineWorld::eventually([&] { return !world_.runs().empty(); }));
  ::kill(world_.enginePid(), SIGKILL);
  world_.wait();
  // The orphan worker still runs; a new engine is not refused.
  const std::string line = world_.runs().front();
  const pid_t orphan = std::stoi(line.substr(line.rfind(' ') + 1));
  // Signal 0 delivers nothing; kill only reports whether the process exists. The check makes sure
  // that the next engine really starts beside a living worker.
  EXPECT_EQ(::kill(orphan, 0), 0) << "the orphan still runs";
  const EngineRun again = world_.run({"--version"});
  EXPECT_EQ(again.exitCode, 0) << again.output;
  ::kill(orphan, SIGKILL);
  // Without this the fixture's destructor would still count the channel and fail the test.
  fs::remove_all(world_.path() / "temp");  // the killed engine could not clean its channel
  fs::create_directories(world_.path() / "temp");
  (void)job;
}

// An engine killed together with its worker (a machine out of memory) leaves the job's worker
// folder, its feedback channel and the worker's lock file in the project's keypoint cache. The
// next engine on the machine puts the job back, removes all three and runs the job to its end.
TEST_F(EngineJobs, AnEngineKilledWithItsWorkerLeavesNothingOnceItsJobIsRecovered) {
  // The first run writes "again", takes the lock and sleeps until it is killed. The run after the
  // recovery finds "again" and exits with 0 at once, so the job can complete.
  const auto job = world_.submit(description("killed"),
                                 "exit-if-exists again 0\nwrite again x\n"
                                 "lock ../keypoints/ab/photo.bin\nsend Running 5 Working\n"
                                 "sleep 60000");
  const fs::path lock = world_.path() / "project/Project files/keypoints/ab/photo.bin.lock";
  world_.start({world_.queue().string(), "--type", "AT"});
  // The lock is taken after "again" is written, so once the lock file exists the next run is
  // certain to take the short way out.
  ASSERT_TRUE(EngineWorld::eventually([&] { return fs::exists(lock); }));
  const std::string line = world_.runs().front();
  // Read before the kills below, which take the engine first: an engine still alive would see its
  // worker die and fail the job instead of leaving it behind.
  const pid_t worker = std::stoi(line.substr(line.rfind(' ') + 1));
  ::kill(world_.enginePid(), SIGKILL);
  ::kill(worker, SIGKILL);
  world_.wait();
  // A worker folder is recognised by the marker file in it whose name starts with ".engine.job_";
  // the result lists the folders, not the markers.
  const auto folders = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(world_.path() / "temp"))
      if (entry.path().filename().string().rfind(".engine.job_", 0) == 0)
        found.push_back(entry.path().parent_path());
    return found;
  };
  // The three assertions establish that something was left behind. Without them the checks after
  // the second run could pass on a world that never held any remains.
  ASSERT_EQ(folders().size(), 1u) << "the killed engine's worker folder";
  ASSERT_EQ(world_.channelCount(), 1u);
  ASSERT_TRUE(fs::exists(lock));

  const EngineRun run = world_.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The line counts folders and lock files; that the channel is gone too is checked by the
  // fixture's destructor.
  EXPECT_TRUE(contains(run.output, "Removed what it left: 1 worker folder(s), 1 lock file(s)"))
      << run.output;
  EXPECT_TRUE(folders().empty());
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(world_.folderOf(job), "Completed");
}

TEST_F(EngineJobs, AWorkerThatReportsWithoutPauseIsNeverHeldBack) {
  const auto job = world_.submit(description("burst"), "burst 1000\nsend Completed\nexit 0");
  const auto started = std::chrono::steady_clock::now();
  const EngineRun run = world_.runQueue({"--type", "AT"});
  EXPECT_EQ(run.exitCode, 0);
  // At one message a second the 1000 messages would take over 16 minutes, so 60 s tells the two
  // behaviours apart and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "not a message a second";
  EXPECT_EQ(world_.folderOf(job), "Completed");
  EXPECT_EQ(feedbackOf(job).first, "Completed");
}

}  // namespace
