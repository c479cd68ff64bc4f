#include "core/part_file.h"

#include <unistd.h>

#include <utility>

namespace KVT {

PartFile::PartFile(std::filesystem::path target) : target_(std::move(target)) {
  temporary_ = target_;
  temporary_ += ".part";
}

bool PartFile::commit(bool keep, Timeout timeout) {
  if (!armed_) return false;
  armed_ = false;
  if (keep && moveFileReplace(temporary_, target_, timeout)) return true;
  ::unlink(temporary_.c_str());
  return false;
}

}  // namespace KVT
