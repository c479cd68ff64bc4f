#include "core/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

namespace KVT {

namespace fs = std::filesystem;

// Adds the folder to the thread's batch, once.
void deferFolderSync(const fs::path& folder);

namespace detail {

void sleepRetryInterval() { std::this_thread::sleep_for(kRetryInterval); }

std::chrono::steady_clock::time_point deadlineAfter(Timeout timeout) {
  const auto now = std::chrono::steady_clock::now();
  if (timeout >=
      std::chrono::duration_cast<Timeout>(std::chrono::steady_clock::time_point::max() - now))
    return std::chrono::steady_clock::time_point::max();
  return now + timeout;
}

}  // namespace detail

namespace {

// Other processes keep files through advisory locks (locked streams, lock files); a file someone
// holds that way, or that the system reports busy, is "held". Everything else is final, including
// a permission error, which on this platform does not go away by waiting.
bool isHeldError(int error) { return error == EWOULDBLOCK || error == EBUSY || error == ETXTBSY; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Takes an exclusive lock on an existing file without waiting: Done, Held while a locked stream or
// lock holder has it, Failed when it cannot be opened. A file that cannot be opened for lack of
// read permission gives Done with no lock (nobody can hold it through us then).
Attempt lockExclusively(const fs::path& path, Fd& fd) {
  fd.reset();
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (opened < 0) {
    if (errno == EACCES || errno == ELOOP) return Attempt::Done;
    return Attempt::Failed;
  }
  Fd locked(opened);
  if (::flock(locked.get(), LOCK_EX | LOCK_NB) != 0)
    return isHeldError(errno) ? Attempt::Held : Attempt::Failed;
  fd.reset(locked.release());
  return Attempt::Done;
}

fs::path folderOf(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

bool syncDirectory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return false;
  return ::fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS;
}

bool syncDirectoryOf(const fs::path& path) { return syncDirectory(folderOf(path)); }

thread_local FolderSyncBatch* activeFolderSyncBatch = nullptr;

// The folder's sync now, or in the thread's batch.
void syncFolderAfterMove(const fs::path& path) {
  if (activeFolderSyncBatch)
    deferFolderSync(folderOf(path));
  else
    syncDirectoryOf(path);
}

bool syncFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return errno == EACCES || errno == ELOOP;  // rename needs no read access
  return ::fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS;
}

// The rename itself under the target rule; errno as the system left it.
bool renameUnder(const fs::path& source, const fs::path& target, MoveTarget rule) {
  switch (rule) {
    case MoveTarget::Replace:
      return ::rename(source.c_str(), target.c_str()) == 0;
    case MoveTarget::NewOnly:
      if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
      if (errno != EINVAL && errno != ENOSYS) return false;
      // A file system without the flag: link() refuses an existing name just as well.
      if (::link(source.c_str(), target.c_str()) != 0) return false;
      ::unlink(source.c_str());
      return true;
    case MoveTarget::ExistingOnly: {
      // Swapping the two names fails when the target has gone; afterwards the source's name holds
      // the old content, which goes.
      if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(source.c_str());
        return true;
      }
      if (errno != EINVAL && errno != ENOSYS) return false;
      // Without the exchange (network file systems) the check and the rename are two steps.
      struct stat st;
      if (::lstat(target.c_str(), &st) != 0) return false;
      return ::rename(source.c_str(), target.c_str()) == 0;
    }
  }
  return false;
}

Attempt moveOnce(const fs::path& source, const fs::path& target, MoveTarget rule) {
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return Attempt::Failed;
  Fd sourceLock;
  if (S_ISREG(st.st_mode)) {
    const Attempt locked = lockExclusively(source, sourceLock);
    if (locked != Attempt::Done) return locked;
    if (sourceLock.valid() && ::fsync(sourceLock.get()) != 0 && errno != EINVAL && errno != EROFS)
      return Attempt::Failed;
  } else if (!syncFile(source)) {
    return Attempt::Failed;
  }
  if (!renameUnder(source, target, rule))
    return isHeldError(errno) ? Attempt::Held : Attempt::Failed;
  syncFolderAfterMove(target);
  if (source.parent_path() != target.parent_path()) syncFolderAfterMove(source);
  return Attempt::Done;
}

Attempt deleteOnce(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Attempt::Failed;
  Fd lock;
  if (S_ISREG(st.st_mode)) {
    const Attempt locked = lockExclusively(path, lock);
    if (locked != Attempt::Done) return locked;
  }
  if (::unlink(path.c_str()) != 0) return isHeldError(errno) ? Attempt::Held : Attempt::Failed;
  return Attempt::Done;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The whole content of `in` appended to `out`: in the kernel where the file systems allow it,
// else through a buffer.
bool copyContent(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Not offered between these file systems: nothing was copied by this call.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

Attempt copyOnce(const fs::path& source, const fs::path& target, bool overwrite) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Attempt::Failed;
  // A writer holding the source through a locked stream is still writing it.
  if (::flock(in.get(), LOCK_SH | LOCK_NB) != 0)
    return isHeldError(errno) ? Attempt::Held : Attempt::Failed;
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Attempt::Failed;
  if (!overwrite && ::access(target.c_str(), F_OK) == 0) return Attempt::Failed;

  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".copy-XXXXXX")).string();
  Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!out.valid()) return Attempt::Failed;
  bool ok = copyContent(in.get(), out.get());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && ::fchmod(out.get(), st.st_mode & 07777) == 0 && ::futimens(out.get(), times) == 0 &&
       ::fsync(out.get()) == 0;
  ok = ::close(out.release()) == 0 && ok;
  if (ok && overwrite) {
    ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
  } else {
    // link() refuses an existing name, so a target that appeared meanwhile is not replaced.
    ok = ok && ::link(temporary.c_str(), target.c_str()) == 0;
    ::unlink(temporary.c_str());
  }
  if (!ok) return Attempt::Failed;
  syncDirectoryOf(target);
  return Attempt::Done;
}

}  // namespace

void deferFolderSync(const fs::path& folder) {
  std::vector<fs::path>& folders = activeFolderSyncBatch->folders_;
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

FolderSyncBatch::FolderSyncBatch() : outer_(activeFolderSyncBatch) { activeFolderSyncBatch = this; }

FolderSyncBatch::~FolderSyncBatch() {
  sync();
  activeFolderSyncBatch = outer_;
}

void FolderSyncBatch::sync() {
  // As at a single move, a folder that cannot be synced does not undo the renames.
  for (const fs::path& folder : folders_) syncDirectory(folder);
  folders_.clear();
}

bool moveFileReplace(const fs::path& source, const fs::path& target, Timeout timeout) {
  return moveFile(source, target, MoveTarget::Replace, timeout);
}

bool moveFile(const fs::path& source, const fs::path& target, MoveTarget rule, Timeout timeout) {
  return retryWhileHeld([&] { return moveOnce(source, target, rule); }, timeout);
}

bool deleteFileRetry(const fs::path& path, Timeout timeout) {
  return retryWhileHeld([&] { return deleteOnce(path); }, timeout);
}

bool copyFileRetry(const fs::path& source, const fs::path& target, bool overwrite,
                   Timeout timeout) {
  return retryWhileHeld([&] { return copyOnce(source, target, overwrite); }, timeout);
}

}  // namespace KVT
