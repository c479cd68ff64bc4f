/*
 * Answers what state a job is in, either by looking in the queue's folders on the spot or from a
 * listing kept in memory. JobQueue does the direct lookups, while JobQueue_private runs a watcher
 * thread that scans Pending and Running without its lock and swaps the result in under it, where
 * cachedJobStatus reads it. JobQueueManager keeps one JobQueue per directory key and stops the
 * watchers at shutdown. For the local queue it also holds a lock on a file, which decides whether
 * leftover jobs may be purged.
 */
#include "jobs/job_queue_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <iostream>

#include "core/environment.h"
#include "core/path_utils.h"
#include "jobs/engine_lock.h"
#include "jobs/job_queue.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

std::int32_t folderStatus(const std::optional<KVT::JobLocation>& location) {
  return location ? location->status : bit(JobStatus::Unknown);
}

// The elements of a queue directory as the manager compares them.
std::vector<std::string> directoryKey(const std::string& text) {
  // Both separators split and repeated ones collapse, so "/a//b" and "\a\b" both give {"/", "a",
  // "b"}. A trailing separator adds an empty element, so "/a/b/" is a different key from "/a/b";
  // "/" alone stays {"/"}.
  std::vector<std::string> elements;
  std::string element;
  bool separated = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '/' && c != '\\') {
      element += c;
      separated = false;
      continue;
    }
    if (i == 0) elements.push_back("/");  // the root
    if (!element.empty()) elements.push_back(element);
    element.clear();
    separated = true;
  }
  if (!element.empty()) elements.push_back(element);
  if (separated && text.size() > 1) elements.push_back("");  // a trailing separator
  return elements;
}

// Without a temporary folder the result is an empty path, after the error line that
// localJobQueueDirectory prints.
fs::path localDirectory() {
  const auto local = KVT::localJobQueueDirectory("");
  return local ? *local : fs::path();
}

}  // namespace

// --- JobQueue ---

JobQueue::JobQueue(const fs::path& directory)
    : d_(std::make_unique<JobQueue_private>(directory.empty() ? localDirectory() : directory)) {}

JobQueue::~JobQueue() = default;

const fs::path& JobQueue::directory() const { return d_->directory(); }

JobStatus JobQueue::jobStatus(const std::string& jobFileName) const {
  if (jobFileName.empty()) return JobStatus::Unknown;
  return static_cast<JobStatus>(
      folderStatus(KVT::findJob(directory(), jobFileName, kQueueFolderStatuses)));
}

JobStatus JobQueue::locateJob(const std::string& jobFileName, JobStatus current,
                              std::int32_t mask) const {
  // The expected folder is tried first, so a right guess spares the other lookups. With mask
  // Pending | Running (3) and current Running (2), the first pass looks only in Running and the
  // second only in Pending.
  if (jobFileName.empty()) return JobStatus::Unknown;
  if (const auto found = KVT::findJob(directory(), jobFileName, mask & bit(current)))
    return static_cast<JobStatus>(found->status);
  return static_cast<JobStatus>(folderStatus(
      KVT::findJob(directory(), jobFileName, mask & kQueueFolderStatuses & ~bit(current))));
}

std::uint64_t JobQueue::pendingJobCount() const { return KVT::countPendingJobs(directory()); }
std::uint64_t JobQueue::runningJobCount() const { return KVT::countRunningJobs(directory()); }
std::uint64_t JobQueue::failedJobCount() const { return KVT::countFailedJobs(directory()); }
std::uint64_t JobQueue::engineCount() const { return KVT::countEngines(directory()); }

// --- JobQueue_private ---

JobQueue_private::JobQueue_private(fs::path directory) : directory_(std::move(directory)) {}

JobQueue_private::~JobQueue_private() {
  stopWatcher();
  if (thread_.joinable()) thread_.detach();
}

void JobQueue_private::startWatcher() {
  std::lock_guard<std::mutex> guard(lock_);
  if (watching_) return;
  if (thread_.joinable()) thread_.join();  // a stopped watcher that has ended
  // watch() ends as soon as it finds this false; the new thread cannot read it before the guard
  // here is released.
  watching_ = true;
  thread_ = std::thread([this] { watch(); });
}

// The flag changes under the lock so that the watcher cannot miss it between testing it and going
// to sleep. The join comes after the lock is released, because watch() needs the lock to leave its
// wait or hand over its scan. A scan under way is finished first, and its listing stays readable
// afterwards.
void JobQueue_private::stopWatcher() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!watching_) return;
    watching_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool JobQueue_private::isWatching() const {
  std::lock_guard<std::mutex> guard(lock_);
  return watching_;
}

JobStatus JobQueue_private::cachedJobStatus(const std::string& jobFileName,
                                            FileTime* scanTime) const {
  // One lock covers both reads, so the time and the status belong to the same scan. A job outside
  // Pending and Running is Unknown here even if its file exists.
  std::lock_guard<std::mutex> guard(lock_);
  if (scanTime) *scanTime = lastScan_;
  const std::int32_t status = jobs_.find(jobFileName);
  return status == 0 ? JobStatus::Unknown : static_cast<JobStatus>(status);
}

// An open-addressing hash table with all names packed into one string. Its size is a power of two
// and at least twice the number of jobs: 10 jobs need 20, so 16 doubles to 32. Probes therefore
// always reach a free slot.
JobQueue_private::ScannedJobs::ScannedJobs(const std::map<std::string, std::int32_t>& jobs) {
  std::size_t size = 16;
  while (size < 2 * jobs.size()) size *= 2;
  slots_.resize(size);
  for (const auto& [name, status] : jobs) {
    // Status 0 marks a free slot, so such an entry cannot be stored. Offsets and lengths have 32
    // bits; a name that would not fit is left out and later reads as not found.
    if (status == 0 || name.size() > UINT32_MAX || names_.size() > UINT32_MAX - name.size())
      continue;
    const std::uint64_t hash = std::hash<std::string>()(name);
    // The mask replaces a modulo: with 32 slots, hash 70 starts at slot 6. A taken slot passes the
    // search on to the next, from 31 back to 0.
    std::size_t i = hash & (size - 1);
    while (slots_[i].status != 0) i = (i + 1) & (size - 1);
    slots_[i] = {hash, static_cast<std::uint32_t>(names_.size()),
                 static_cast<std::uint32_t>(name.size()), status};
    names_ += name;
  }
}

std::int32_t JobQueue_private::ScannedJobs::find(const std::string& name) const {
  // An empty table has no slot to probe, and its mask would wrap round to the largest size_t.
  if (slots_.empty()) return 0;
  const std::uint64_t hash = std::hash<std::string>()(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].status != 0; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // Hash and length rule out nearly all other names cheaply; the text comparison still decides,
    // since different names can share a hash.
    if (slot.hash == hash && slot.length == name.size() &&
        names_.compare(slot.offset, slot.length, name) == 0)
      return slot.status;
  }
  return 0;
}

void JobQueue_private::ScannedJobs::swap(ScannedJobs& other) noexcept {
  names_.swap(other.names_);
  slots_.swap(other.slots_);
}

void JobQueue_private::ScannedJobs::clear() {
  names_.clear();
  slots_.clear();
}

void JobQueue_private::setScanInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> guard(lock_);
  // A wait already under way keeps its old length.
  interval_ = interval;
}

void JobQueue_private::setClock(std::function<FileTime()> clock) {
  std::lock_guard<std::mutex> guard(lock_);
  // watch() calls the clock with lock_ held, so the clock must not call methods here that take it.
  clock_ = std::move(clock);
}

void JobQueue_private::watch() {
  // The lowest priority this thread can have: the watcher must never slow the GUI.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  std::unique_lock<std::mutex> guard(lock_);
  while (watching_) {
    // At most one scan per interval; a stop ends the wait at once.
    const FileTime sinceLast = clock_() - lastScan_;
    // 10,000 ticks make a millisecond: 4,000,000 ticks are 400 ms, which leaves 600 ms to wait of
    // a 1,000 ms interval. A clock set back counts as no time passed.
    const auto elapsed = std::chrono::milliseconds(std::max<FileTime>(sinceLast, 0) / 10000);
    if (elapsed < interval_) {
      wake_.wait_for(guard, interval_ - elapsed, [this] { return !watching_; });
      if (!watching_) break;
    }
    // Listing the folders and building the table run unlocked, so readers never wait for the disk.
    guard.unlock();
    KVT::JobStatusMap listing;
    KVT::scanJobQueue(directory_, listing, JobStatus::Pending | JobStatus::Running);
    ScannedJobs scanned(listing);
    guard.lock();
    jobs_.swap(scanned);
    // Taken after the scan, so a slow scan is still followed by a full interval of rest.
    lastScan_ = clock_();
    // The previous map goes while the lock is held, as the new one came in.
    scanned.clear();
  }
}

// --- JobQueueManager ---

JobQueueManager& JobQueueManager::instance() {
  static JobQueueManager manager;
  return manager;
}

JobQueueManager::~JobQueueManager() {
  shutdown();
  if (clientLock_ >= 0) ::close(clientLock_);
}

JobQueue& JobQueueManager::jobQueue(const fs::path& directory) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& queue = queues_[directoryKey(directory.string())];
  if (!queue) queue = std::make_unique<JobQueue>(directory);
  return *queue;
}

std::vector<JobQueue*> JobQueueManager::jobQueues() {
  std::vector<JobQueue*> queues;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : queues_) queues.push_back(entry.second.get());
  }
  // Sorted by path, for an order that does not depend on the keys.
  std::sort(queues.begin(), queues.end(), [](const JobQueue* a, const JobQueue* b) {
    return a->directory().string() < b->directory().string();
  });
  return queues;
}

JobQueue* JobQueueManager::localJobQueue() {
  const fs::path temp = KVT::suiteTempDirectory();
  if (temp.empty()) return nullptr;
  const fs::path directory = temp / "LocalJobQueue";
  if (!KVT::makeDirectories(directory)) return nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A failed open leaves -1, so the next call tries again; the queue is returned either way.
    if (clientLock_ < 0 || clientLockDirectory_ != directory) {
      // Held shared while this process uses the local queue: another desktop program that finds
      // it taken knows that the queue is in use.
      if (clientLock_ >= 0) ::close(clientLock_);
      const fs::path lock = directory / "Desktop.lock";
      clientLock_ = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (clientLock_ >= 0) ::flock(clientLock_, LOCK_SH | LOCK_NB);
      clientLockDirectory_ = directory;
    }
  }
  // jobQueue() takes lock_ itself, and the mutex is not recursive, so the block above has to end
  // first.
  return &jobQueue(directory);
}

void JobQueueManager::purgeLocalJobQueue() {
  JobQueue* local = localJobQueue();
  if (!local) return;
  // An engine that runs and describes itself in the queue is working on it.
  if (local->engineCount() > 0 && KVT::EngineLock::heldElsewhere()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Another desktop program of this user holds the queue too: its jobs are live. (A refused
    // upgrade has dropped the shared lock: it is taken again either way.)
    if (clientLock_ < 0) return;
    const bool alone = ::flock(clientLock_, LOCK_EX | LOCK_NB) == 0;
    ::flock(clientLock_, LOCK_SH | LOCK_NB);
    if (!alone) return;
  }
  std::error_code ignored;
  // Finished, failed and cancelled jobs stay.
  fs::remove_all(local->directory() / "Pending", ignored);
  fs::remove_all(local->directory() / "Running", ignored);
}

void JobQueueManager::shutdown() {
  std::lock_guard<std::mutex> guard(lock_);
  // Each stop waits for its watcher's current scan. The queues themselves remain usable.
  for (auto& [key, queue] : queues_) queue->d().stopWatcher();
}

}  // namespace MasterKernel
