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

// Starts an engine on the world's queue as the host `host`.
std::unique_ptr<KVT::ChildProcess> startOn(const EngineWorld& world, const std::string& host) {
  auto engine = std::make_unique<KVT::ChildProcess>();
  EXPECT_TRUE(engine->createOutputFile(world.path() / ("engine-" + host + ".log")));
  EXPECT_TRUE(engine->start(false,
                            {HOST_LAUNCHER, host, (world.path() / "machine").string(), LVX_ENGINE,
                             world.queue().string(), "--type", "AT"},
                            ""));
  return engine;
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

bool canMakeMachines(const EngineWorld& world) {
  if (::geteuid() != 0) return false;
  KVT::ChildProcess probe;
  return probe.start(false,
                     {HOST_LAUNCHER, "probe", (world.path() / "machine").string(), "/bin/true"},
                     "") &&
         probe.wait() == 0;
}

TEST(EngineMachines, ThreeEnginesShareOneQueue) {
  EngineWorld world;
  if (!canMakeMachines(world))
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

TEST(EngineMachines, AHostWithoutANameDescribesItselfAsDotXml) {
  EngineWorld world;
  if (!canMakeMachines(world))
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
