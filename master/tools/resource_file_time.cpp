#include "master/tools/resource_file_time.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "core/digest.h"
#include "core/file_ops.h"
#include "core/path_utils.h"
#include "master/tools/referenced_resource.h"

namespace fs = std::filesystem;

namespace lvx::master {

namespace {

// One attempt to move a cache file. The photo cache and the AT worker publish a cache file
// complete by renaming it into place, so none is ever half-written under its name. Unlike the
// project's files a cache file is not synced to disk first: a move lost in a crash only makes its
// version computed again, and syncing every file of a large project would make the apply many
// times slower.
KVT::Attempt moveCacheFileOnce(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return KVT::Attempt::Done;
  return errno == EBUSY ? KVT::Attempt::Held : KVT::Attempt::Failed;
}

}  // namespace

bool lastWriteSeconds(const fs::path& file, std::int64_t& seconds) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return true;
}

ResourceFileTime::ResourceFileTime(const ReferencedResource& resource, fs::path projectFiles)
    : resource_(resource), projectFiles_(std::move(projectFiles)) {
  valid_ = lvx::master::lastWriteSeconds(resource.effectivePath(), lastWriteSeconds_);
}

CacheFileMove ResourceFileTime::moveCacheFile(const std::string& folder,
                                              const std::string& oldExtra,
                                              const std::string& newExtra,
                                              const std::string& extension) const {
  CacheFileMove move;
  if (!valid_ || projectFiles_.empty()) return move;
  const fs::path base = projectFiles_ / folder;
  const std::string oldKey = KVT::cacheKey(resource_.path(), oldExtra, lastWriteSeconds_);
  if (oldKey.empty()) return move;
  move.from = base / KVT::hashedSubPath(oldKey, extension);
  std::error_code error;
  // Most versions of most photos were never made: their new key is not worth computing.
  if (!fs::is_regular_file(move.from, error)) return move;
  const std::string newKey = KVT::cacheKey(resource_.effectivePath(), newExtra, lastWriteSeconds_);
  if (newKey.empty()) return move;
  move.to = base / KVT::hashedSubPath(newKey, extension);
  const bool moved =
      KVT::makeDirectories(move.to.parent_path()) &&
      KVT::retryWhileHeld([&] { return moveCacheFileOnce(move.from, move.to); }, KVT::kFileTimeout);
  move.outcome = moved ? CacheMove::Moved : CacheMove::Failed;
  return move;
}

}  // namespace lvx::master
