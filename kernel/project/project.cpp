/*
 * Keeps a project's blocks, its name and file location, the lock on its file and the job queue it
 * watches. The file path is not stored but put together from the directory and the name, so
 * renaming a project with a file means locking and moving that file. The queue is looked up by its
 * path each time, and its watcher is started and stopped as that path changes. Blocks belong to
 * the project; callers get plain pointers that end with removeBlock().
 */
#include "kernel/project/project.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <limits>
#include <system_error>

#include "jobs/job_queue_client.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/item_watch.h"
#include "kernel/project/model_functions.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

constexpr auto kLockTimeout = std::chrono::seconds(3);

}  // namespace

Project::Project() {
  if (JobQueue* local = JobQueueManager::instance().localJobQueue())
    setJobQueuePath(local->directory());
}

Project::~Project() {
  forgetWatchedItem(this);
  // Matches the startWatcher() in setJobQueuePath(); the path is still empty if no queue was ever
  // set.
  if (!jobQueuePath_.empty()) jobQueue().d().stopWatcher();
  lock_.reset();
  blocks_.clear();
  KernelCallbacks::log(KernelCallbacks::kNote, "Project closed");
}

void Project::setJobQueuePath(const fs::path& path) {
  if (path == jobQueuePath_) return;
  // Must come before the path changes, because jobQueue() finds the queue through the current
  // path.
  if (!jobQueuePath_.empty()) jobQueue().d().stopWatcher();
  jobQueuePath_ = path;
  jobQueue().d().startWatcher();
}

JobQueue& Project::jobQueue() { return JobQueueManager::instance().jobQueue(jobQueuePath_); }

MasterItem* Project::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return blocks_[static_cast<std::size_t>(index)].get();
}

void Project::setName(const std::string& name) {
  if (!isPathComponent(name)) {
    std::cerr << "Error: The project cannot be named '" << name
              << "': a project name must be usable as a file name" << std::endl;
    return;
  }
  // Without a file there is nothing to move or lock, so the new name is simply stored.
  if (!hasFile_ || name == this->name()) {
    MasterItem::setName(name);
    return;
  }
  const std::string oldName = this->name();
  const fs::path oldPath = filePath();
  const fs::path oldBackup = oldPath.string() + ".bak";
  // The name is changed first because filePath() is built from it; each failure below puts the old
  // name back.
  MasterItem::setName(name);
  const fs::path newPath = filePath();
  auto newLock = std::make_unique<KVT::SemaphoreFile>(newPath);
  std::error_code error;
  // Renaming would silently replace an existing file on POSIX systems, so the target must be free.
  // symlink_status() does not follow links, so a dangling link counts as taken too.
  if (!newLock->lock(false, kLockTimeout) || fs::exists(fs::symlink_status(newPath, error))) {
    MasterItem::setName(oldName);
    return;
  }
  fs::rename(oldPath, newPath, error);
  if (error) {
    MasterItem::setName(oldName);
    return;
  }
  // The old lock is held until the file has its new name and is given up only here.
  lock_ = std::move(newLock);
  fs::remove(oldBackup, error);
  KernelCallbacks::requestSave();
}

fs::path Project::filePath() const {
  const std::string file = name() + "." + projectFileExtension();
  return directory_.empty() ? fs::path(file) : directory_ / file;
}

fs::path Project::projectFilesDirectory() const {
  return directory_.empty() ? fs::path() : directory_ / "Project files";
}

fs::path Project::productionsDirectory() const {
  return directory_.empty() ? fs::path() : directory_ / "Productions";
}

fs::path Project::retouchesDirectory() const {
  return directory_.empty() ? fs::path() : directory_ / "Retouches";
}

void Project::setFilePath(const fs::path& path) {
  setName(path.stem().string());
  directory_ = path.parent_path();
  if (path.empty() || isUNCPath(path)) {
    projectFileProxyUNCPathEnabled = true;
    proxyPath_ = path;
  } else if (const fs::path shared = uncPathFromLocalPath(path); !shared.empty()) {
    proxyPath_ = shared;
  }
}

void Project::setProjectFileProxyUNCPath(const fs::path& path) {
  proxyPath_ = path;
  std::error_code error;
  // The directory follows only when both paths lead to the same existing file; if either cannot be
  // resolved, it stays.
  if (fs::equivalent(filePath(), path, error) && !error) directory_ = path.parent_path();
}

Block* Project::addBlock(std::unique_ptr<Block> block) {
  blocks_.push_back(std::move(block));
  return blocks_.back().get();
}

bool Project::removeBlock(Block* block, int flags) {
  const auto found =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const auto& b) { return b.get() == block; });
  if (found == blocks_.end()) return false;
  // A pending or running AT of the block must not go on without it.
  if (block->isLoaded() && block->at()) {
    AT& at = *block->at();
    // Refreshes the job state first, so that the decision below does not rest on an outdated
    // status.
    at.updateStatus();
    if (inMask(JobStatus::Pending | JobStatus::Running, at.jobState().status) && !at.cancelJob())
      return false;
  }
  // Has to run before the erase, which destroys the block.
  block->prepareRemoval(flags);
  // With flag 16 the number is handed out again, but only if it was the last one given: with
  // nextBlockId_ at 5, removing the block with number 4 sets it back to 4. Older numbers leave a
  // gap.
  if ((flags & 16) && nextBlockId_ > 1 && block->id() == Block::makeId(nextBlockId_ - 1))
    --nextBlockId_;
  blocks_.erase(found);
  return true;
}

Block* Project::findBlockById(const std::string& id) const {
  for (const auto& block : blocks_)
    if (block->id() == id) return block.get();
  return nullptr;
}

unsigned int Project::takeNextBlockId() {
  const unsigned int id = nextBlockId_;
  // Stays at the largest value instead of wrapping round to 0.
  if (nextBlockId_ < std::numeric_limits<unsigned int>::max()) ++nextBlockId_;
  return id;
}

bool Project::splitBlock(Block*, const SplitOptions&, std::vector<SubBlock>&) { return false; }

bool Project::extractBlock(Block*, const std::string&, const std::vector<std::array<double, 2>>&) {
  return false;
}

bool Project::lockFile() {
  if (isFileLocked()) return true;
  auto lock = std::make_unique<KVT::SemaphoreFile>(filePath());
  if (!lock->lock(false, kLockTimeout)) return false;
  // Stored only once the lock is held, so a failed attempt leaves the project as it was.
  lock_ = std::move(lock);
  return true;
}

}  // namespace MasterKernel
