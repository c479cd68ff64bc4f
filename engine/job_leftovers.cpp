/*
 * Ties a worker folder to its job by a flock on a marker file, which the kernel drops when the
 * last descriptor on it closes, even if the engine is killed. Cleanup probes such locks without
 * waiting and leaves alone whatever is still held.
 */
#include "engine/job_leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "core/semaphore_file.h"
#include "jobs/feedback_queue.h"

namespace lvx::engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkPrefix = ".engine.";

}  // namespace

JobFolderMark::~JobFolderMark() {
  // Closes without unlinking: the mark stays in the folder, unlocked, so removeWorkerFolders can
  // find it later.
  if (fd_ >= 0) ::close(fd_);
}

bool JobFolderMark::create(const fs::path& folder, const std::string& jobFileName) {
  remove();
  path_ = folder / (kMarkPrefix + jobFileName);
  // O_CLOEXEC keeps the descriptor out of programs the engine executes; an inherited copy would
  // hold the lock after the engine's death.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    remove();
    return false;
  }
  return true;
}

void JobFolderMark::remove() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

int removeWorkerFolders(const fs::path& root, const std::string& jobFileName) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path mark = it->path() / (kMarkPrefix + jobFileName);
    const int fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // A mark that its engine still holds is a live job's.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) folders.push_back(it->path());
    ::close(fd);
  }
  int removed = 0;
  // Deletion waits until the walk is over, so the iterator never runs over a directory that is
  // changing under it. A folder that cannot be deleted keeps its feedback channel and is not
  // counted.
  for (const fs::path& folder : folders) {
    std::error_code failed;
    fs::remove_all(folder, failed);
    if (failed) continue;
    KVT::FeedbackQueue::remove(folder.filename().string());
    ++removed;
  }
  return removed;
}

int removeStaleLocks(const KVT::Job& job) {
  int removed = 0;
  for (const fs::path& folder : job.sharedFolders()) {
    // Holds the guarded paths, without the suffix: "photo.bin.lock" is kept as "photo.bin", from
    // which SemaphoreFile is built.
    std::vector<fs::path> guarded;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".lock" && it->is_regular_file(ec))
        guarded.push_back(fs::path(it->path()).replace_extension());
    for (const fs::path& path : guarded) {
      // Taken at once only when nobody holds it; its last holder leaving removes the file.
      KVT::SemaphoreFile lock(path);
      if (!lock.lock(false, KVT::Timeout::zero())) continue;
      lock.unlock();
      ++removed;
    }
  }
  return removed;
}

}  // namespace lvx::engine
