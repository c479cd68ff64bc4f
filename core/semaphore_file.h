#pragma once

#include <filesystem>

#include "core/file_ops.h"
#include "core/files_in_progress.h"

namespace KVT {

// One holder of an inter-process reader/writer lock kept on the companion file "<guarded>.lock".
// Any number of shared holders, or one exclusive holder. The lock file carries no content; it is
// removed by the last holder to leave. While held, and from just before this holder creates it,
// the lock file counts as a file in progress (core/files_in_progress.h), so a process ended
// abruptly removes it.
class SemaphoreFile {
 public:
  explicit SemaphoreFile(const std::filesystem::path& guardedPath);
  ~SemaphoreFile();
  SemaphoreFile(const SemaphoreFile&) = delete;
  SemaphoreFile& operator=(const SemaphoreFile&) = delete;

  const std::filesystem::path& lockFilePath() const { return lockPath_; }
  bool isLocked() const { return fd_ >= 0; }

  // Takes the lock, waiting (kRetryInterval steps, up to `timeout`) while other holders keep it.
  // Locking an instance that already holds its lock prints an error and returns false.
  bool lock(bool shared, Timeout timeout);
  // Releases the lock; an instance without lock prints an error.
  void unlock();

 private:
  void release();

  int fd_ = -1;
  std::filesystem::path lockPath_;
  FileInProgress held_;
};

}  // namespace KVT
