#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace KVT {

// How long an operation on a file that another process holds keeps trying. Zero means one
// attempt; kInfiniteTimeout never gives up.
using Timeout = std::chrono::microseconds;
constexpr Timeout kInfiniteTimeout = Timeout::max();
// Pause between two attempts.
constexpr std::chrono::milliseconds kRetryInterval{100};
// The time-out of the suite's data files when another process holds them: replacing a file,
// reading one under its lock.
constexpr Timeout kFileTimeout = std::chrono::seconds(60);

// Outcome of one attempt of a retried operation.
enum class Attempt {
  Done,    // succeeded
  Held,    // another holder keeps the file: worth trying again
  Failed,  // any other failure: give up at once
};

// Runs `attempt` until it is Done or Failed, or until `timeout` has passed since the first Held
// (then one more attempt at most kRetryInterval later). True when it ended Done.
template <typename AttemptFn>
bool retryWhileHeld(AttemptFn&& attempt, Timeout timeout);

// Moves `source` onto `target`, replacing it, once the source is on disk; the directory entry is
// synced too, so a reader sees the old or the complete new file.
bool moveFileReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                     Timeout timeout);

// While a batch lives on a thread, the moves that thread makes (moveFile and what builds on it)
// leave the sync of their folders to the batch, which syncs each folder once, in sync() or when it
// ends. Each file is still synced before its rename, so a crash leaves the old or the complete new
// file under the target's name; only the renames' durability waits for the batch. Batches nest:
// the innermost one collects. For writers of many files into one folder.
class FolderSyncBatch {
 public:
  FolderSyncBatch();
  ~FolderSyncBatch();
  FolderSyncBatch(const FolderSyncBatch&) = delete;
  FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;

  // Syncs the folders collected so far.
  void sync();
  // The folders waiting for their sync, each once.
  const std::vector<std::filesystem::path>& pending() const { return folders_; }

 private:
  friend void deferFolderSync(const std::filesystem::path& folder);
  std::vector<std::filesystem::path> folders_;
  FolderSyncBatch* outer_;
};

// What a move may do to the target's name. Files that several processes move between folders
// (job files) must neither replace another file nor bring back one that was just moved away.
enum class MoveTarget {
  Replace,       // whatever lies at the target is replaced
  NewOnly,       // fails when something exists at the target
  ExistingOnly,  // replaces only a file still there; fails when the target is gone
};

// moveFileReplace with a rule for the target. Both checked forms decide in the same rename, so
// no other process can slip in between the check and the move.
bool moveFile(const std::filesystem::path& source, const std::filesystem::path& target,
              MoveTarget rule, Timeout timeout);

// Deletes a file (not a directory); a missing file is a failure.
bool deleteFileRetry(const std::filesystem::path& path, Timeout timeout);

// Copies `source` to `target` with its permission bits and modification time. With overwrite false
// an existing target fails at once. The copy is written beside the target and moved onto it, so a
// failed copy leaves the previous target whole.
bool copyFileRetry(const std::filesystem::path& source, const std::filesystem::path& target,
                   bool overwrite, Timeout timeout);

// --- implementation of the template ---

namespace detail {
void sleepRetryInterval();
std::chrono::steady_clock::time_point deadlineAfter(Timeout timeout);
}  // namespace detail

template <typename AttemptFn>
bool retryWhileHeld(AttemptFn&& attempt, Timeout timeout) {
  Attempt result = attempt();
  if (result != Attempt::Held) return result == Attempt::Done;
  if (timeout <= Timeout::zero()) return false;
  const auto deadline = detail::deadlineAfter(timeout);
  for (;;) {
    detail::sleepRetryInterval();
    result = attempt();
    if (result != Attempt::Held) return result == Attempt::Done;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

}  // namespace KVT
