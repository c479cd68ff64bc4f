#pragma once

#include <filesystem>
#include <fstream>

#include "core/file_ops.h"

namespace KVT {

// A file stream that keeps other writers out while it is open: readers share the file with other
// readers, a writer has it alone. The open waits (kRetryInterval steps, up to `timeout`) while
// another process holds the file the other way. A failed open leaves the stream not open but in
// the good state; callers test is_open(). The output form creates or empties the file only once
// it holds it, so a reader never sees it emptied under its feet.
template <typename S>
class LockedStream : public S {
 public:
  LockedStream(const std::filesystem::path& path, Timeout timeout);
  ~LockedStream() override;
  LockedStream(const LockedStream&) = delete;
  LockedStream& operator=(const LockedStream&) = delete;

 private:
  int lock_ = -1;  // descriptor that carries the lock while the stream is open
};

extern template class LockedStream<std::ifstream>;
extern template class LockedStream<std::ofstream>;

}  // namespace KVT
