#include "jobs/engine_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/environment.h"

namespace KVT {

namespace {

// Opens (creating for everybody) the lock file; never follows a link planted in the shared
// folder.
int openLockFile() {
  const std::filesystem::path file = EngineLock::path();
  // Open first and create only when missing: a sticky shared folder refuses O_CREAT on a file
  // that another user made.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT)
    fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Another user of the machine must be able to open it too, whatever our umask was.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0444) != 0444) ::fchmod(fd, 0644);
  return fd;
}

// The record of the queue served: one per user, where only that user can reach it.
std::filesystem::path recordPath() {
  const std::filesystem::path folder = suiteTempDirectory();
  return folder.empty() ? folder : folder / "Engine.queue";
}

}  // namespace

std::filesystem::path EngineLock::path() {
  const auto tmpdir = getEnvironmentVariable("TMPDIR");
  const std::filesystem::path folder = tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp";
  return folder / "Korvath_Lumivox_Engine.lock";
}

EngineLock::~EngineLock() { release(); }

bool EngineLock::acquire() {
  if (held()) return true;
  const int fd = openLockFile();
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void EngineLock::release() {
  // Removed while still locked, so that no other engine's record goes with it.
  if (recordFd_ >= 0) {
    ::unlink(record_.c_str());
    ::close(recordFd_);
  }
  recordFd_ = -1;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool EngineLock::recordQueue(const std::filesystem::path& queue) {
  if (!held()) return false;
  const std::filesystem::path file = recordFd_ < 0 ? recordPath() : record_;
  if (file.empty()) return false;
  if (recordFd_ < 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    recordFd_ = fd;
    record_ = file;
  }
  const std::string text = std::filesystem::absolute(queue).string();
  return ::ftruncate(recordFd_, 0) == 0 &&
         ::pwrite(recordFd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::optional<std::filesystem::path> EngineLock::runningEngineQueue() {
  const std::filesystem::path file = recordPath();
  if (file.empty()) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A record that nobody locks is an ended engine's.
  std::optional<std::filesystem::path> queue;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    std::string text(4096, '\0');
    const ssize_t size = ::pread(fd, text.data(), text.size(), 0);
    if (size > 0) queue = text.substr(0, static_cast<std::size_t>(size));
  }
  ::close(fd);
  return queue;
}

bool EngineLock::heldElsewhere() {
  const int fd = ::open(path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace KVT
