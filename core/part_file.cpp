/*
 * Names a temporary file beside the target, marks it as in progress and, on the first commit,
 * either moves it onto the target or unlinks it. The constructors set only names and the mark; the
 * caller creates and writes the file.
 */
#include "core/part_file.h"

#include <unistd.h>

#include <cstdio>
#include <random>
#include <utility>

namespace KVT {

PartFile::PartFile(std::filesystem::path target) : target_(std::move(target)) {
  temporary_ = target_;
  temporary_ += ".part";
  inProgress_ = FileInProgress(temporary_);
}

PartFile::PartFile(std::filesystem::path target, Unique) : target_(std::move(target)) {
  std::random_device source;
  char tag[32];
  std::snprintf(tag, sizeof tag, ".%08x%08x.part", source(), source());
  temporary_ = target_;
  temporary_ += tag;
  inProgress_ = FileInProgress(temporary_);
}

bool PartFile::commit(bool keep, Timeout timeout) {
  return commit(keep, MoveTarget::Replace, timeout);
}

bool PartFile::commit(bool keep, MoveTarget rule, Timeout timeout) {
  if (!armed_) return false;
  // Disarmed before the move, so a failed commit cannot be tried again.
  armed_ = false;
  const bool moved = keep && moveFile(temporary_, target_, rule, timeout);
  if (!moved) ::unlink(temporary_.c_str());
  // Released last, so the mark covers the temporary name until the file is moved or removed.
  inProgress_.release();
  return moved;
}

}  // namespace KVT
