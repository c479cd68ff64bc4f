#pragma once

// Files that exist only while an operation runs: the ".part" copy of a file being replaced, the
// lock file of a lock being held. A process that is ended in the middle (interrupted, out of
// memory) removes them before it goes, so that neither a half-written copy nor a stale lock
// stays behind.

#include <cstdint>
#include <filesystem>

namespace KVT {

// The registration of one such path while it lives (or until released). Movable, not copyable.
class FileInProgress {
 public:
  FileInProgress() = default;
  explicit FileInProgress(const std::filesystem::path& path);
  ~FileInProgress() { release(); }
  FileInProgress(FileInProgress&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  FileInProgress& operator=(FileInProgress&& other) noexcept;
  FileInProgress(const FileInProgress&) = delete;
  FileInProgress& operator=(const FileInProgress&) = delete;

  // Forgets the path; the file itself is left alone.
  void release();

 private:
  std::uint64_t id_ = 0;
};

// For a process about to end abruptly: removes every registered file, and again after a short
// pause for a file whose creation was under way, and keeps every later registration or release
// waiting so that nothing changes until the process is gone. Never returns to a normal state.
void removeFilesInProgressForExit();

}  // namespace KVT
