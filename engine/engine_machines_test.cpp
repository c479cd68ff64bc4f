// Several engines, each on a machine of its own (own host name, own engine lock), on one shared
// queue: every job runs exactly once and every engine describes itself while it runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/engine_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::EngineWorld;
using lvx::testing::TestJobDescription;

// Starts an engine for AT jobs on the world's queue as the host `host`.
std::unique_ptr<KVT::ChildProcess> startOn(const EngineWorld& world, const std::string& host) {
  return world.startOn(host, {world.queue().string(), "--type", "AT"});
}

// Records the engine descriptions seen in the queue while the engines run.
class DescriptionWatch {
 public:
  explicit DescriptionWatch(fs::path engines)
      : thread_([this, engines] {
          while (!stop_) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(engines, ec)) {
              const std::string name = entry.path().filename().string();
              if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0)
                continue;  // not a ".part" on its way
              std::lock_guard<std::mutex> guard(lock_);
              seen_.insert(name);
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~DescriptionWatch() { finish(); }
  std::set<std::string> finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::set<std::string> seen_;
  std::thread thread_;
};

TEST(EngineMachines, ThreeEnginesShareOneQueue) {
  EngineWorld world;
  if (!world.canMakeMachines())
    GTEST_SKIP() << "needs root and UTS and mount namespaces (unshare) to give each engine a "
                    "machine of its own";
  std::mt19937 random(11);
  std::vector<KVT::Job> jobs;
  for (int i = 0; i < 30; ++i) {
    TestJobDescription description;
    description.name = "j" + std::to_string(i);
    description.priority = i % 3;
    jobs.push_back(
        world.submit(description, "sleep " + std::to_string(50 + random() % 251) + "\nexit 0"));
  }
  DescriptionWatch watch(world.queue() / "Engines");
  std::vector<std::unique_ptr<KVT::ChildProcess>> engines;
  for (const char* host : {"machine-1", "machine-2", "machine-3"})
    engines.push_back(startOn(world, host));
  for (auto& engine : engines) {
    const auto code = engine->waitFor(120s);
    ASSERT_TRUE(code.has_value()) << "an engine hangs";
    EXPECT_EQ(*code, 0);
  }
  const std::set<std::string> seen = watch.finish();

  std::map<std::string, int> runs;
  std::set<std::string> hosts;
  for (const std::string& line : world.runs()) {
    const auto first = line.find(' ');
    ++runs[line.substr(0, first)];
    hosts.insert(line.substr(first + 1, line.rfind(' ') - first - 1));
  }
  EXPECT_EQ(runs.size(), jobs.size());
  for (const auto& [definition, count] : runs) EXPECT_EQ(count, 1) << definition;
  for (const KVT::Job& job : jobs) EXPECT_EQ(world.folderOf(job), "Completed");
  EXPECT_GE(hosts.size(), 2u) << "the engines shared the work";
  for (const std::string& host : hosts)
    EXPECT_EQ(seen.count(host + ".xml"), 1u) << host << " described itself while it ran";
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u) << "and took its description away";
  EXPECT_EQ(world.channelCount(), 0u);
}

// One of three engines killed in the middle of a job: another engine puts the job back and runs
// it once its engine has been silent for the margin; the jobs of the live engines run once.
TEST(EngineMachines, TheJobOfAKilledEngineIsCompletedByAnother) {
  EngineWorld world;
  if (!world.canMakeMachines())
    GTEST_SKIP() << "needs root and UTS and mount namespaces (unshare) to give each engine a "
                    "machine of its own";
  TestJobDescription victimDescription;
  victimDescription.name = "victim";
  // The killed engine's worker goes on: it waits for a file that the test writes after the kill.
  const KVT::Job victim = world.submit(victimDescription, "send Running 30\nwait-for release");
  auto doomed = startOn(world, "machine-1");
  ASSERT_TRUE(EngineWorld::eventually([&] {
    return lvx::testing::feedbackOf(victim).first == "Running";
  })) << "the first engine runs the job";

  // Enough work to keep the other engines busy well past the margin.
  std::vector<KVT::Job> jobs;
  for (int i = 0; i < 12; ++i) {
    TestJobDescription description;
    description.name = "j" + std::to_string(i);
    jobs.push_back(world.submit(description, "sleep 7000\nexit 0"));
  }
  std::vector<std::unique_ptr<KVT::ChildProcess>> engines;
  for (const char* host : {"machine-2", "machine-3"}) engines.push_back(startOn(world, host));
  ASSERT_TRUE(EngineWorld::eventually([&] { return world.runs().size() >= 3; }));
  doomed->sendSignal(SIGKILL);
  doomed->wait();
  lvx::testing::writeFile(victim.itemDirectory()->string() + "/release", "");
  EXPECT_TRUE(fs::exists(world.queue() / "Engines/machine-1.xml"));

  for (auto& engine : engines) {
    const auto code = engine->waitFor(180s);
    ASSERT_TRUE(code.has_value()) << "an engine hangs";
    EXPECT_EQ(*code, 0);
  }
  std::map<std::string, std::vector<std::string>> hostsOf;
  for (const std::string& line : world.runs()) {
    const auto first = line.find(' ');
    hostsOf[line.substr(0, first)].push_back(line.substr(first + 1, line.rfind(' ') - first - 1));
  }
  EXPECT_EQ(hostsOf.size(), jobs.size() + 1);
  for (const KVT::Job& job : jobs) {
    EXPECT_EQ(hostsOf["definition_" + job.stem() + ".bin"].size(), 1u) << job.stem();
    EXPECT_EQ(world.folderOf(job), "Completed");
  }
  const auto& victimHosts = hostsOf["definition_" + victim.stem() + ".bin"];
  ASSERT_EQ(victimHosts.size(), 2u);
  EXPECT_EQ(victimHosts[0], "machine-1");
  EXPECT_NE(victimHosts[1], "machine-1");
  EXPECT_EQ(world.folderOf(victim), "Completed");
  EXPECT_EQ(lvx::testing::feedbackOf(victim).first, "Completed");
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u) << "the killed engine's description went too";
  std::string recoveries;
  for (const char* host : {"machine-2", "machine-3"})
    recoveries += lvx::testing::readFile(world.path() / ("engine-" + std::string(host) + ".log"));
  EXPECT_NE(recoveries.find("Job \"" + victim.stem() +
                            "\" of the Engine on \"machine-1\", which is gone, put back into the "
                            "queue"),
            std::string::npos)
      << recoveries;
}

TEST(EngineMachines, AHostWithoutANameDescribesItselfAsDotXml) {
  EngineWorld world;
  if (!world.canMakeMachines())
    GTEST_SKIP() << "needs root and UTS and mount namespaces (unshare) to give the engine a "
                    "machine of its own";
  TestJobDescription description;
  const KVT::Job job = world.submit(description, "sleep 500\nexit 0");
  DescriptionWatch watch(world.queue() / "Engines");
  auto engine = startOn(world, "");
  ASSERT_EQ(engine->waitFor(120s), 0);
  EXPECT_EQ(watch.finish(), std::set<std::string>{".xml"});
  EXPECT_EQ(world.folderOf(job), "Completed");
  EXPECT_EQ(KVT::countEngines(world.queue()), 0u);
}

}  // namespace
