#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "jobs/file_time.h"
#include "jobs/job_state.h"

// The background monitor that keeps copies of the states of watched project items fresh: the AT
// job of a block, the tiles of a reconstruction and the jobs of a production. All disk access
// happens on its thread, on copies; items push their own changes in and pull newer copies out, a
// copy winning only when its time is not older than the item's.
namespace MasterKernel {

class MasterItem;

// What a reconstruction tile has produced: 0 nothing, 1 its geometry file, 2 its textured result.
struct TileStatusRecord {
  std::int32_t status = 0;
  FileTime time = 0;
  std::filesystem::path texturedResultPath;
  std::filesystem::path geometryPath;
};

// Unless finished (2): 2 when the textured result exists, else 1 when nothing was produced yet and
// the geometry file exists. The time becomes now in every case.
void refreshTileStatus(TileStatusRecord& record);

class ItemStatusMonitor {
 public:
  explicit ItemStatusMonitor(std::string itemName) : itemName_(std::move(itemName)) {}
  virtual ~ItemStatusMonitor() = default;
  ItemStatusMonitor(const ItemStatusMonitor&) = delete;
  ItemStatusMonitor& operator=(const ItemStatusMonitor&) = delete;

  const std::string& itemName() const { return itemName_; }
  // Refreshes the copies; called by the monitor thread only.
  virtual void update() = 0;

 private:
  const std::string itemName_;
};

// The AT job of a block. A block without an AT job has nothing to follow: Completed.
class BlockStatusMonitor : public ItemStatusMonitor {
 public:
  BlockStatusMonitor(std::string itemName, const std::optional<JobState>& atJob);

  // The block's own change, all fields.
  void setJobState(const JobState& state);
  // Copies status, time and feedback into `state` when the copy is not older; paths stay. True.
  bool syncJobState(JobState& state) const;
  void update() override;

 private:
  mutable std::mutex lock_;
  JobState state_;
};

// The tiles of a reconstruction, each by its stable id.
class ReconstructionStatusMonitor : public ItemStatusMonitor {
 public:
  ReconstructionStatusMonitor(std::string itemName,
                              const std::map<std::string, TileStatusRecord>& tiles);

  // Replaces a watched tile's record; nothing for another tile.
  void setTileStatus(const std::string& tile, const TileStatusRecord& record);
  // False for a tile not watched; else copies status and time when the copy is not older.
  bool syncTileStatus(const std::string& tile, TileStatusRecord& record) const;
  void update() override;

 private:
  struct Entry {
    TileStatusRecord record;
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
  };
  std::map<std::string, Entry> tiles_;
};

// The jobs of a production, each by its stable id; their states are of the production form.
class ProductionStatusMonitor : public ItemStatusMonitor {
 public:
  ProductionStatusMonitor(std::string itemName, const std::map<std::string, JobState>& jobs);

  void setJobState(const std::string& job, const JobState& state);
  bool syncJobState(const std::string& job, JobState& state) const;
  void update() override;

 private:
  struct Entry {
    JobState state;
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
  };
  std::map<std::string, Entry> jobs_;
};

// The watched items and the thread that visits them: one item per step with 10 ms between
// steps, a pass shorter than a second stretched to a second, 50 ms naps while paused. Changes of
// the watched set restart the pass from the first item within 100 ms.
class MasterStatusMonitor_private {
 public:
  using Clock = std::function<FileTime()>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  // Starts the thread at the lowest priority. Tests inject the clock and the sleeps.
  explicit MasterStatusMonitor_private(Clock clock = currentFileTime, Sleep sleep = {});
  virtual ~MasterStatusMonitor_private();
  MasterStatusMonitor_private(const MasterStatusMonitor_private&) = delete;
  MasterStatusMonitor_private& operator=(const MasterStatusMonitor_private&) = delete;

  // Watches a block, reconstruction or production (by identity) with the monitor the item makes;
  // an item already watched keeps its monitor, other items are ignored.
  void add(MasterItem* item);
  void remove(const MasterItem* item);
  void clear();
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  bool isPaused() const { return paused_; }
  // Ends the thread after its current step; the watched set stays. Idempotent.
  void stop();

  std::shared_ptr<ItemStatusMonitor> monitorOf(const MasterItem* item) const;

 private:
  void run();
  void restartPass();  // under the lock

  Clock clock_;
  Sleep sleep_;
  std::map<const MasterItem*, std::shared_ptr<ItemStatusMonitor>> monitors_;
  std::map<const MasterItem*, std::shared_ptr<ItemStatusMonitor>>::iterator cursor_;
  mutable std::mutex lock_;
  std::atomic<bool> running_{true};
  std::atomic<bool> paused_{false};
  bool waiting_ = false;
  FileTime passStart_ = 0;
  std::thread thread_;
};

class MasterStatusMonitor {
 public:
  // The process-wide monitor, created (with its thread) on first use.
  static MasterStatusMonitor& instance();
  virtual ~MasterStatusMonitor();

  void addBlock(MasterItem* item) { d_->add(item); }
  void removeItem(const MasterItem* item) { d_->remove(item); }
  void clear() { d_->clear(); }
  // They do not nest: a caller that nests them keeps its own count.
  void pause() { d_->pause(); }
  void resume() { d_->resume(); }
  // The desktop program calls it before the job queue manager's shutdown at exit.
  void shutdown() { d_->stop(); }

  MasterStatusMonitor_private& d() { return *d_; }

 private:
  MasterStatusMonitor();
  std::unique_ptr<MasterStatusMonitor_private> d_;
};

}  // namespace MasterKernel
