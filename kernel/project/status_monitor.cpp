/*
 * Keeps the status of watched items fresh from one background thread. The thread walks a map of
 * per-item monitors and updates one at a time, sleeping in between. Item monitors hold their own
 * copies of the states: setters push a newer state in, and the sync methods copy the monitor's
 * state out unless the caller's is more recent. One lock guards the map and the position in it,
 * and further locks guard the copied states, so slow checks run with no lock held.
 */
#include "kernel/project/status_monitor.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "jobs/job_queue_client.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/master_item.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace MasterKernel {

namespace {

// An empty path or a failed check counts as no file.
bool fileExists(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// File times count 1e7 ticks per second, so a difference of 5000000 gives 0.5.
double secondsBetween(FileTime from, FileTime to) { return double(to - from) / 1e7; }

// The process-wide monitor once it exists, so that destroyed items need not create it.
std::atomic<MasterStatusMonitor*> processMonitor{nullptr};

}  // namespace

// Status 2 is final. Any other status becomes 2 once the textured result exists, even straight
// from 0, and the geometry file is looked at only from 0. The time is renewed even when nothing
// changed, so the record counts as the latest.
void refreshTileStatus(TileStatusRecord& record) {
  if (record.status != 2) {
    if (fileExists(record.texturedResultPath))
      record.status = 2;
    else if (record.status == 0 && fileExists(record.geometryPath))
      record.status = 1;
  }
  record.time = currentFileTime();
}

// An item without a job starts as Completed, which update() skips, so it costs nothing until
// setJobState gives it another state.
BlockStatusMonitor::BlockStatusMonitor(std::string itemName, const std::optional<JobState>& atJob)
    : ItemStatusMonitor(std::move(itemName)) {
  if (atJob)
    state_ = *atJob;
  else
    state_.status = JobStatus::Completed;
}

void BlockStatusMonitor::setJobState(const JobState& state) {
  std::lock_guard<std::mutex> guard(lock_);
  state_ = state;
}

bool BlockStatusMonitor::syncJobState(JobState& state) const {
  std::lock_guard<std::mutex> guard(lock_);
  // On equal times the monitor's copy wins. Only status, time and feedback are copied; the
  // caller's other fields stay.
  if (state_.time >= state.time) {
    state.status = state_.status;
    state.time = state_.time;
    state.feedback = state_.feedback;
  }
  return true;
}

// Works on a copy so that the lock is not held during the job check, and callers of the set and
// sync methods do not wait for it.
void BlockStatusMonitor::update() {
  JobState copy;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (state_.status == JobStatus::Completed) return;
    copy = state_;
  }
  copy.update(true);
  std::lock_guard<std::mutex> guard(lock_);
  state_ = copy;
}

ReconstructionStatusMonitor::ReconstructionStatusMonitor(
    std::string itemName, const std::map<std::string, TileStatusRecord>& tiles)
    : ItemStatusMonitor(std::move(itemName)) {
  // The set of tiles is filled here, and the methods below only look entries up. They therefore
  // search the map without a lock and lock just the entry they use.
  for (const auto& [id, record] : tiles) tiles_[id].record = record;
}

void ReconstructionStatusMonitor::setTileStatus(const std::string& tile,
                                                const TileStatusRecord& record) {
  const auto found = tiles_.find(tile);
  if (found == tiles_.end()) return;
  std::lock_guard<std::mutex> guard(*found->second.lock);
  found->second.record = record;
}

// Returns false for a tile that is not monitored and leaves the record alone. Otherwise a record
// older than the monitor's, or equally old, takes its status and time.
bool ReconstructionStatusMonitor::syncTileStatus(const std::string& tile,
                                                 TileStatusRecord& record) const {
  const auto found = tiles_.find(tile);
  if (found == tiles_.end()) return false;
  std::lock_guard<std::mutex> guard(*found->second.lock);
  if (found->second.record.time >= record.time) {
    record.status = found->second.record.status;
    record.time = found->second.record.time;
  }
  return true;
}

void ReconstructionStatusMonitor::update() {
  for (auto& [id, entry] : tiles_) {
    TileStatusRecord copy;
    {
      std::lock_guard<std::mutex> guard(*entry.lock);
      // Finished tiles are skipped, so a pass gets cheaper as results appear.
      if (entry.record.status == 2) continue;
      copy = entry.record;
    }
    refreshTileStatus(copy);
    std::lock_guard<std::mutex> guard(*entry.lock);
    entry.record = copy;
  }
}

ProductionStatusMonitor::ProductionStatusMonitor(std::string itemName,
                                                 const std::map<std::string, JobState>& jobs)
    : ItemStatusMonitor(std::move(itemName)) {
  for (const auto& [id, state] : jobs) {
    jobs_[id].state = state;
    jobs_[id].state.form = JobStateForm::Production;
  }
}

void ProductionStatusMonitor::setJobState(const std::string& job, const JobState& state) {
  const auto found = jobs_.find(job);
  if (found == jobs_.end()) return;
  std::lock_guard<std::mutex> guard(*found->second.lock);
  found->second.state = state;
}

// False means the job is not monitored; true does not say whether the state was changed.
bool ProductionStatusMonitor::syncJobState(const std::string& job, JobState& state) const {
  const auto found = jobs_.find(job);
  if (found == jobs_.end()) return false;
  std::lock_guard<std::mutex> guard(*found->second.lock);
  const JobState& copy = found->second.state;
  if (copy.time >= state.time) {
    state.status = copy.status;
    state.time = copy.time;
    state.feedback = copy.feedback;
  }
  return true;
}

void ProductionStatusMonitor::update() {
  for (auto& [id, entry] : jobs_) {
    JobState copy;
    {
      std::lock_guard<std::mutex> guard(*entry.lock);
      if (entry.state.status == JobStatus::Completed) continue;
      copy = entry.state;
    }
    copy.update(true);
    std::lock_guard<std::mutex> guard(*entry.lock);
    entry.state = copy;
  }
}

MasterStatusMonitor_private::MasterStatusMonitor_private(Clock clock, Sleep sleep)
    : clock_(std::move(clock)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
  // The position and start time are set before the thread starts, since run() reads them at once.
  // At the end position its first step is to begin a pass.
  cursor_ = monitors_.end();
  passStart_ = clock_();
  thread_ = std::thread([this] { run(); });
}

MasterStatusMonitor_private::~MasterStatusMonitor_private() { stop(); }

// Can be called twice, as happens when the owner's destructor stops the thread and this object's
// destructor follows: the second call finds nothing to join.
void MasterStatusMonitor_private::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

// The caller must hold lock_. Changing the map can leave cursor_ pointing at an erased entry, so
// it goes back to the start. Clearing waiting_ ends a pause early, and a new item is soon updated.
void MasterStatusMonitor_private::restartPass() {
  cursor_ = monitors_.begin();
  passStart_ = clock_();
  waiting_ = false;
}

void MasterStatusMonitor_private::add(MasterItem* item) {
  if (!item) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (monitors_.count(item)) return;
  // Runs with lock_ held, so an item's createStatusMonitor must not call back into this object. An
  // item that returns no monitor is not watched.
  auto monitor = item->createStatusMonitor();
  if (!monitor) return;
  monitors_.emplace(item, std::move(monitor));
  restartPass();
}

void MasterStatusMonitor_private::remove(const MasterItem* item) {
  std::lock_guard<std::mutex> guard(lock_);
  if (monitors_.erase(item) == 0) return;
  restartPass();
}

void MasterStatusMonitor_private::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  monitors_.clear();
  restartPass();
}

std::shared_ptr<ItemStatusMonitor> MasterStatusMonitor_private::monitorOf(
    const MasterItem* item) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = monitors_.find(item);
  return found == monitors_.end() ? nullptr : found->second;
}

void MasterStatusMonitor_private::run() {
  // The lowest priority this thread can have: it must never slow the GUI.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  while (running_) {
    if (paused_) {
      sleep_(50ms);
      continue;
    }
    std::shared_ptr<ItemStatusMonitor> monitor;
    std::optional<double> wait;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (cursor_ == monitors_.end()) {
        // A pass is complete: one shorter than a second is stretched to a second.
        const FileTime now = clock_();
        const double seconds = secondsBetween(passStart_, now);
        if (seconds < 1) {
          waiting_ = true;
          // A pass of 0.3 s gives a wait of 0.7 s, counted from passStart_, which is set to now
          // just below.
          wait = 1 - seconds;
        }
        cursor_ = monitors_.begin();
        passStart_ = now;
      } else {
        monitor = cursor_->second;
        ++cursor_;
      }
    }
    // Outside the lock: a removal meanwhile leaves this reference alive until the update ends.
    if (monitor) monitor->update();
    // Drops the reference before sleeping, so the monitor of an item removed meanwhile is not kept
    // alive through the pause.
    monitor.reset();
    if (!wait) {
      sleep_(10ms);
      continue;
    }
    // Waits in slices of 100 ms, so that a restarted pass or a stop is noticed soon instead of
    // after the full wait.
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!waiting_ || !running_ || secondsBetween(passStart_, clock_()) >= *wait) {
          waiting_ = false;
          break;
        }
      }
      sleep_(100ms);
    }
  }
}

MasterStatusMonitor& MasterStatusMonitor::instance() {
  // The queue manager, which the updates use, is made first so that it is destroyed last.
  JobQueueManager::instance();
  static MasterStatusMonitor monitor;
  return monitor;
}

MasterStatusMonitor::MasterStatusMonitor() : d_(std::make_unique<MasterStatusMonitor_private>()) {
  processMonitor = this;
}

MasterStatusMonitor::~MasterStatusMonitor() {
  // Cleared before the thread is stopped, so that items destroyed from now on no longer reach a
  // monitor that is going away.
  processMonitor = nullptr;
  d_->stop();
}

void forgetWatchedItem(const MasterItem* item) {
  if (MasterStatusMonitor* monitor = processMonitor) monitor->removeItem(item);
}

}  // namespace MasterKernel
