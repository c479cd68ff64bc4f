#pragma once

#include <filesystem>

#include "core/file_ops.h"
#include "core/files_in_progress.h"

namespace KVT {

// A pending replacement of one file: the caller writes `temporaryPath()` (the target's name plus
// ".part"), then commits. Only a successful commit touches the target, so a failed write leaves
// the previous file whole. Destruction never touches the disk. Until the commit the temporary
// path counts as a file in progress (core/files_in_progress.h). Movable, not copyable.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path target);
  // With a unique temporary name (the target's name, a random text and ".part"), for files that
  // two processes may write under the same name at the same moment.
  enum class Unique { Name };
  PartFile(std::filesystem::path target, Unique);

  const std::filesystem::path& temporaryPath() const { return temporary_; }
  const std::filesystem::path& targetPath() const { return target_; }

  // First call only: with keep, moves the temporary file onto the target (true on success);
  // otherwise, or when the move fails, removes the temporary file and returns false. Later calls
  // return false and do nothing.
  bool commit(bool keep, Timeout timeout);
  // The same, moving under `rule` (core/file_ops.h).
  bool commit(bool keep, MoveTarget rule, Timeout timeout);

 private:
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  bool armed_ = true;
  FileInProgress inProgress_;
};

}  // namespace KVT
