#pragma once

#include <filesystem>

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

 private:
  int fd_ = -1;
};

}  // namespace KVT
