#pragma once

#include <filesystem>
#include <optional>

namespace KVT {

// The one engine of a machine: an advisory lock on a fixed file in the system's temporary folder
// ("TMPDIR", else "/tmp"), shared by every user of the machine. The file is opened close-on-exec
// (no worker inherits the lock) and never deleted; the lock goes with the process that holds it.
class EngineLock {
 public:
  EngineLock() = default;
  ~EngineLock();
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  // Takes the lock without waiting; false when another process holds it or the file cannot be
  // opened.
  bool acquire();
  void release();
  bool held() const { return fd_ >= 0; }

  // Whether some process holds the lock now.
  static bool heldElsewhere();
  static std::filesystem::path path();

  // Records, for this user's other programs, the queue that the holder serves: a file in the
  // user's private temporary folder, locked for as long as this object holds the machine's lock
  // and removed when it lets the lock go (one left by a killed engine is locked by nobody).
  // False when the lock is not held here or the record cannot be written.
  bool recordQueue(const std::filesystem::path& queue);
  // The queue recorded by the engine that holds the machine's lock, when that engine is this
  // user's and has recorded it; none for another user's engine or when no engine runs.
  static std::optional<std::filesystem::path> runningEngineQueue();

 private:
  int fd_ = -1;
  int recordFd_ = -1;
  std::filesystem::path record_;
};

}  // namespace KVT
