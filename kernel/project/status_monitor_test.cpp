/*
 * Checks the status monitors at two levels. Several tests run a MasterStatusMonitor_private on its
 * real thread with a FakeTime clock that the thread moves by sleeping, then read order and waits
 * from the recorded visits. The JobMonitorTest cases call update themselves, between pushing a
 * state in and pulling the copy out, against real files in a temporary folder. FakeTime is shared
 * between threads through atomics and a lock, and is declared before the monitor so that it
 * outlives the thread.
 */
#include "kernel/project/status_monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <vector>

#include "jobs/job_queue.h"
#include "jobs/job_queue_client.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lvx::testing::TempDir;
using lvx::testing::writeFile;
using namespace MasterKernel;

// File times count units of 100 ns, so a 50 ms nap moves the fake clock by 500,000.
constexpr FileTime kMillisecond = 10'000;

// Polls in real time, since fake time moves only with the monitor thread. The condition is tested
// before the bound, so it runs at least once, and one that stays false ends in a failed assertion
// instead of a hang.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds bound = 30s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A clock that moves only when the monitor thread sleeps, and the record of the visits.
struct FakeTime {
  std::atomic<FileTime> now{1'000'000'000};
  std::atomic<int> naps{0};
  std::mutex lock;
  std::vector<std::pair<std::string, FileTime>> visits;

  MasterStatusMonitor_private::Clock clock() {
    return [this] { return now.load(); };
  }
  MasterStatusMonitor_private::Sleep sleep() {
    return [this](std::chrono::milliseconds time) {
      now += time.count() * kMillisecond;
      // Counts only the sleep length used while paused; the 10 ms steps leave it alone.
      if (time == 50ms) ++naps;
      std::this_thread::sleep_for(100us);
    };
  }
  // Returns a copy made under the lock, as update may append, and so move the elements, while a
  // test is reading.
  std::vector<std::pair<std::string, FileTime>> seen() {
    std::lock_guard<std::mutex> guard(lock);
    return visits;
  }
};

// Refers to the FakeTime and not to the item that made it. The tests declare their items after the
// monitor and so destroy them first, when visits may still come.
class VisitedMonitor : public ItemStatusMonitor {
 public:
  VisitedMonitor(std::string name, FakeTime& time)
      : ItemStatusMonitor(std::move(name)), time_(time) {}
  void update() override {
    std::lock_guard<std::mutex> guard(time_.lock);
    time_.visits.emplace_back(itemName(), time_.now.load());
  }

 private:
  FakeTime& time_;
};

// A project item of a chosen kind whose monitor records its visits.
class TestItem : public MasterItem {
 public:
  TestItem(std::string name, FakeTime& time, ItemKind kind = ItemKind::Reconstruction)
      : kind_(kind), time_(time) {
    setName(name);
  }
  ItemKind kind() const override { return kind_; }
  MasterItem* parent() const override { return nullptr; }
  int childCount() const override { return 0; }
  MasterItem* child(int) const override { return nullptr; }
  Project* project() override { return nullptr; }
  std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const override {
    if (kind_ == ItemKind::Project) return nullptr;
    return std::make_shared<VisitedMonitor>(name(), time_);
  }

 private:
  ItemKind kind_;
  FakeTime& time_;
};

TEST(StatusMonitor, WatchedItems) {
  FakeTime time;
  MasterStatusMonitor_private monitor(time.clock(), time.sleep());
  Project project;
  monitor.add(&project);
  EXPECT_EQ(monitor.monitorOf(&project), nullptr) << "a project is not watched";

  Block block(&project, "Block_1");
  monitor.add(&block);
  const auto first = monitor.monitorOf(&block);
  ASSERT_NE(first, nullptr);
  monitor.add(&block);
  EXPECT_EQ(monitor.monitorOf(&block), first) << "one monitor per item";
  // A block without an AT job shows Completed and reads nothing.
  JobState state;
  // A copy wins only when it is not older, so time zero lets it through.
  state.time = 0;
  auto* blockMonitor = dynamic_cast<BlockStatusMonitor*>(first.get());
  ASSERT_NE(blockMonitor, nullptr);
  EXPECT_TRUE(blockMonitor->syncJobState(state));
  EXPECT_EQ(state.status, JobStatus::Completed);

  monitor.remove(&block);
  EXPECT_EQ(monitor.monitorOf(&block), nullptr);
  monitor.remove(&block);
  monitor.add(&block);
  monitor.clear();
  EXPECT_EQ(monitor.monitorOf(&block), nullptr);
}

TEST(StatusMonitor, ItemsForgetTheProcessMonitorWhenDestroyed) {
  MasterStatusMonitor& monitor = MasterStatusMonitor::instance();
  auto block = std::make_unique<Block>(nullptr, "Block_9");
  // Serves only as the key for the lookup after the block is gone. An entry left behind would be
  // found again by a later item created at the same address.
  const Block* address = block.get();
  monitor.addBlock(block.get());
  ASSERT_NE(monitor.d().monitorOf(address), nullptr);
  block.reset();
  EXPECT_EQ(monitor.d().monitorOf(address), nullptr);
}

TEST(StatusMonitor, PassesAndRestarts) {
  FakeTime time;
  MasterStatusMonitor_private monitor(time.clock(), time.sleep());
  TestItem a("a", time), b("b", time), c("c", time);
  monitor.pause();  // both items come in one change
  monitor.add(&a);
  monitor.add(&b);
  monitor.resume();
  ASSERT_TRUE(eventually([&] { return time.seen().size() >= 4; }));
  const auto visits = time.seen();
  std::vector<std::string> order;
  for (std::size_t i = 0; i < 4; ++i) order.push_back(visits[i].first);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a", "b"}));
  // One item per step, 10 ms apart; a short pass is stretched to a second.
  EXPECT_EQ(visits[1].second - visits[0].second, 10 * kMillisecond);
  // Measured from the first visit of one pass to the first of the next: at least 10,000,000 ticks.
  EXPECT_GE(visits[2].second - visits[0].second, 1000 * kMillisecond);
  EXPECT_LE(visits[2].second - visits[0].second, 1200 * kMillisecond);
  // A change during the end-of-pass wait restarts from the first item within 100 ms.
  const std::size_t seenBefore = time.seen().size();
  ASSERT_TRUE(eventually([&] {
    const auto v = time.seen();
    // Visits within a pass are 10 ms apart, so a gap above 300 ms means the end-of-pass wait.
    return v.size() > seenBefore && time.now - v.back().second > 300 * kMillisecond;
  }));
  const FileTime added = time.now;
  monitor.add(&c);
  ASSERT_TRUE(eventually([&] {
    const auto v = time.seen();
    return std::any_of(v.begin(), v.end(), [&](const auto& s) { return s.second >= added; });
  }));
  for (const auto& [name, at] : time.seen()) {
    // Only the first visit at or after the add counts. It must be a, not the new c, and 120 ms
    // covers the 100 ms a restart may take plus a 10 ms step.
    if (at < added) continue;
    EXPECT_EQ(name, "a") << "the pass starts again from the first item";
    EXPECT_LE(at - added, 120 * kMillisecond);
    break;
  }
}

TEST(StatusMonitor, PauseAndResume) {
  FakeTime time;
  MasterStatusMonitor_private monitor(time.clock(), time.sleep());
  TestItem a("a", time);
  monitor.add(&a);
  ASSERT_TRUE(eventually([&] { return !time.seen().empty(); }));
  monitor.pause();
  // Once napping, no update runs.
  const int naps = time.naps;
  // pause only sets a flag, so a visit under way may still be recorded. Two more naps show that
  // the thread has reached its paused state; only then is the count taken.
  ASSERT_TRUE(eventually([&] { return time.naps > naps + 1; }));
  const std::size_t count = time.seen().size();
  ASSERT_TRUE(eventually([&] { return time.naps > naps + 20; }));
  EXPECT_EQ(time.seen().size(), count);
  const FileTime resumed = time.now;
  monitor.resume();
  ASSERT_TRUE(eventually([&] { return time.seen().size() > count; }));
  // No visit was added while paused, so index count is the first one after resume. A 50 ms nap
  // already begun may have to end before it.
  EXPECT_LE(time.seen()[count].second - resumed, 100 * kMillisecond);
}

TEST(StatusMonitor, StoppingDuringTheEndOfPassWaitIsQuick) {
  auto monitor = std::make_unique<MasterStatusMonitor_private>();
  std::this_thread::sleep_for(50ms);  // into the wait of the first (empty) pass
  const auto before = std::chrono::steady_clock::now();
  // The destructor has to end and join the thread, because destroying a joinable std::thread
  // terminates the program.
  monitor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

// An update in progress keeps its monitor alive when the item is removed meanwhile.
TEST(StatusMonitor, RemovalDuringAnUpdate) {
  // The handshake between the test and the update on the monitor thread: entered says that the
  // update runs, released lets it go on, updated says that it reached its end.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false, updated = false;
  };
  class SlowMonitor : public ItemStatusMonitor {
   public:
    explicit SlowMonitor(Gate& gate) : ItemStatusMonitor("slow"), gate_(gate) {}
    void update() override {
      std::unique_lock<std::mutex> guard(gate_.lock);
      gate_.entered = true;
      gate_.changed.notify_all();
      gate_.changed.wait(guard, [&] { return gate_.released; });
      gate_.updated = true;
    }

   private:
    Gate& gate_;
  };
  class SlowItem : public TestItem {
   public:
    SlowItem(FakeTime& time, Gate& gate) : TestItem("slow", time), gate_(gate) {}
    std::shared_ptr<ItemStatusMonitor> createStatusMonitor() const override {
      auto monitor = std::make_shared<SlowMonitor>(gate_);
      // Only a weak pointer is kept, so the item does not prolong the monitor's life and expired
      // tells when the last owner let go.
      created = monitor;
      return monitor;
    }
    mutable std::weak_ptr<SlowMonitor> created;

   private:
    Gate& gate_;
  };
  Gate gate;
  FakeTime time;
  MasterStatusMonitor_private monitor(time.clock(), time.sleep());
  SlowItem item(time, gate);
  monitor.add(&item);
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    ASSERT_TRUE(gate.changed.wait_for(guard, 30s, [&] { return gate.entered; }));
  }
  // Has to return while the update is still blocked: released is set further down, so a remove
  // that waited for the update would hang here. It drops the watched set's pointer; the one the
  // thread holds keeps the monitor alive.
  monitor.remove(&item);
  EXPECT_FALSE(item.created.expired()) << "alive until its update ends";
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.released = true;
  }
  gate.changed.notify_all();
  ASSERT_TRUE(eventually([&] { return item.created.expired(); }));
  EXPECT_TRUE(gate.updated);
}

class JobMonitorTest : public ::testing::Test {
 protected:
  JobMonitorTest() { KVT::createJobQueue(queue()); }
  fs::path queue() const { return dir_ / "queue"; }
  // Writes a feedback file with the given status word and returns a state that knows its paths
  // only; finding the status is left to update.
  JobState job(const std::string& name, const std::string& word) const {
    const fs::path feedback = dir_ / ("feedback_" + name);
    writeFile(feedback, "<Feedback version=\"1.0\"><Status>" + word + "</Status></Feedback>");
    JobState state;
    state.setPaths(queue(), name, feedback);
    return state;
  }
  TempDir dir_;
};

TEST_F(JobMonitorTest, BlockJobPushedUpdatedAndPulled) {
  BlockStatusMonitor monitor("Block_1", std::nullopt);
  JobState pushed = job("job_1.xml", "Running");
  pushed.status = JobStatus::Pending;
  pushed.time = 5;
  monitor.setJobState(pushed);
  monitor.update();
  JobState item = pushed;
  EXPECT_TRUE(monitor.syncJobState(item));
  EXPECT_EQ(item.status, JobStatus::Running);
  // The item stamps a change of its own after the copy: the older copy does not win.
  item.status = JobStatus::Cancelled;
  item.time = currentFileTime();
  // True does not mean that something was copied; the unchanged status shows that nothing was.
  EXPECT_TRUE(monitor.syncJobState(item));
  EXPECT_EQ(item.status, JobStatus::Cancelled);
}

// A job file that appears after the watcher's last scan reads as gone, with that scan's time: an
// item that stamped its state after the scan keeps it.
TEST_F(JobMonitorTest, AnOlderScanDoesNotOverwriteANewerItemState) {
  auto& watcher = JobQueueManager::instance().jobQueue(queue()).d();
  // After the first scan none follows for an hour, so the job file written below stays unknown to
  // the watcher.
  watcher.setScanInterval(1h);
  watcher.startWatcher();
  ASSERT_TRUE(eventually([&] {
    FileTime scan = 0;
    watcher.cachedJobStatus("", &scan);
    return scan > 0;
  }));
  JobState item = job("job_2.xml", "Unprocessed");
  writeFile(queue() / "Pending/High/job_2.xml", "");
  item.status = JobStatus::Pending;
  item.time = currentFileTime();
  BlockStatusMonitor monitor("Block_1", item);
  monitor.update();
  JobState copy;
  monitor.syncJobState(copy);
  EXPECT_EQ(copy.status, JobStatus::Cancelled) << "not seen by the scan";
  // The monitor was made with the item's own time, yet the refreshed copy carries the scan's
  // earlier one. That is why the copy loses below.
  EXPECT_LT(copy.time, item.time);
  monitor.syncJobState(item);
  EXPECT_EQ(item.status, JobStatus::Pending);

  // The job then runs and ends before the watcher scans again: the engine's feedback, written
  // after the item's stamp, still reaches the item. (File times come from a coarse clock: the
  // engine's writes come well after the stamp, as here.)
  const std::pair<const char*, JobStatus> steps[] = {{"Running", JobStatus::Running},
                                                     {"Completed", JobStatus::Completed}};
  for (const auto& [word, expected] : steps) {
    std::this_thread::sleep_for(20ms);
    writeFile(dir_ / "feedback_job_2.xml",
              std::string("<Feedback version=\"1.0\"><Status>") + word + "</Status></Feedback>");
    monitor.update();
    monitor.syncJobState(item);
    EXPECT_EQ(item.status, expected) << word;
  }
  // The watcher belongs to a process-wide manager and would outlast the test, whose folder goes
  // with the fixture.
  watcher.stopWatcher();
}

TEST_F(JobMonitorTest, ProductionJobsAndTiles) {
  ProductionStatusMonitor production("Production_1", {{"job a", job("job_a.xml", "Completed")},
                                                      {"job b", job("job_b.xml", "Running")}});
  production.update();
  JobState state;
  EXPECT_FALSE(production.syncJobState("job c", state));
  ASSERT_TRUE(production.syncJobState("job b", state));
  EXPECT_EQ(state.status, JobStatus::Running);
  EXPECT_GT(state.time, 0) << "production states are stamped at each refresh";

  TileStatusRecord tile;
  tile.geometryPath = dir_ / "tile.obj";
  tile.texturedResultPath = dir_ / "tile.osgb";
  ReconstructionStatusMonitor reconstruction("Reconstruction_1", {{"Tile_+000_+000", tile}});
  TileStatusRecord record;
  EXPECT_FALSE(reconstruction.syncTileStatus("Tile_+001_+000", record));
  struct Step {
    const char* file;  // written before the update; null for none
    std::int32_t status;
  };
  // The files add up, and with both present the textured result decides: 0, 1, 2. Each refresh
  // also stamps the time, which lets the new status through to the record.
  for (const Step step : {Step{nullptr, 0}, Step{"tile.obj", 1}, Step{"tile.osgb", 2}}) {
    if (step.file) writeFile(dir_ / step.file, "");
    reconstruction.update();
    ASSERT_TRUE(reconstruction.syncTileStatus("Tile_+000_+000", record));
    EXPECT_EQ(record.status, step.status);
  }
  // Finished tiles are never refreshed: their time stays.
  const FileTime finished = record.time;
  fs::remove(dir_ / "tile.osgb");
  reconstruction.update();
  reconstruction.syncTileStatus("Tile_+000_+000", record);
  EXPECT_EQ(record.status, 2);
  // refreshTileStatus stamps even a finished tile, so an unchanged time shows that update passed
  // over this one. The deleted file does not take the status back to 1 either.
  EXPECT_EQ(record.time, finished);
}

}  // namespace
