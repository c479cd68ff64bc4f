#include "core/semaphore_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace KVT {

namespace {

// True when `path` still names the file open on `fd`: a holder that left may have removed the
// name after we opened it, and a lock on a removed file guards nothing.
bool stillNamed(int fd, const std::filesystem::path& path) {
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

SemaphoreFile::SemaphoreFile(const std::filesystem::path& guardedPath) : lockPath_(guardedPath) {
  lockPath_ += ".lock";
}

SemaphoreFile::~SemaphoreFile() {
  if (isLocked()) release();
}

bool SemaphoreFile::lock(bool shared, Timeout timeout) {
  if (isLocked()) {
    std::cerr << "Error: Invalid request to lock a semaphore file which was already locked using "
                 "the same instance"
              << std::endl;
    return false;
  }
  int fd = -1;
  FileInProgress registration;
  const bool locked = retryWhileHeld(
      [&] {
        // A few quick rounds absorb a holder that creates or removes the file under our feet.
        for (int round = 0; round < 16; ++round) {
          constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
          fd = ::open(lockPath_.c_str(), kFlags);
          const bool create = fd < 0 && errno == ENOENT;
          if (create) {
            // A file this process creates counts as in progress before it exists, so that an
            // abrupt end beginning in between finds it. An existing file belongs to other
            // holders until we hold it too.
            registration = FileInProgress(lockPath_);
            fd = ::open(lockPath_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
          }
          if (fd < 0) {
            const int error = errno;
            registration.release();
            if (create && error == EEXIST) continue;
            return Attempt::Failed;
          }
          if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
            const int error = errno;
            registration.release();
            ::close(fd);
            fd = -1;
            return error == EWOULDBLOCK ? Attempt::Held : Attempt::Failed;
          }
          if (stillNamed(fd, lockPath_)) {
            if (!create) registration = FileInProgress(lockPath_);
            return Attempt::Done;
          }
          registration.release();
          ::close(fd);
          fd = -1;
        }
        return Attempt::Held;
      },
      timeout);
  if (!locked) return false;
  fd_ = fd;
  held_ = std::move(registration);
  return true;
}

void SemaphoreFile::unlock() {
  if (!isLocked()) {
    std::cerr << "Error: Invalid request to unlock a semaphore file" << std::endl;
    return;
  }
  release();
}

void SemaphoreFile::release() {
  // Forgotten before the name goes: once it is gone, another process may lock a new file of that
  // name, which an abrupt end of this one must not remove.
  held_.release();
  // Only a holder that has the file alone may remove it; otherwise another holder still uses it
  // and the last one to leave removes it.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd_, lockPath_))
    ::unlink(lockPath_.c_str());
  if (::close(fd_) != 0) std::cerr << "Error: Failed to close a semaphore file handle" << std::endl;
  fd_ = -1;
}

}  // namespace KVT
