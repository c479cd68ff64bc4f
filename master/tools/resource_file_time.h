#pragma once

// Moves the photo cache files of one image resource from the keys of its old path to those of
// its new one. Cache files lie in "<Project files>/<folder>/<hashed key>[.<extension>]", their
// key made from the photo's path, an extra text and the photo file's modification time, which a
// move of the file keeps: so the old key can be computed from the file at its new place.

#include <cstdint>
#include <filesystem>
#include <string>

namespace lvx::master {

class ReferencedResource;

enum class CacheMove { NotFound, Moved, Failed };

struct CacheFileMove {
  CacheMove outcome = CacheMove::NotFound;
  std::filesystem::path from;
  std::filesystem::path to;
};

class ResourceFileTime {
 public:
  // Reads the modification time of the file at the resource's effective path.
  ResourceFileTime(const ReferencedResource& resource, std::filesystem::path projectFiles);

  bool valid() const { return valid_; }
  std::int64_t lastWriteSeconds() const { return lastWriteSeconds_; }

  // The file of the old key into the place of the new key (a file there is replaced); NotFound
  // when there is no file under the old key.
  CacheFileMove moveCacheFile(const std::string& folder, const std::string& oldExtra,
                              const std::string& newExtra, const std::string& extension) const;
  CacheFileMove movePreviewCacheFile(const std::string& folder, const std::string& variant,
                                     const std::string& extension) const {
    return moveCacheFile(folder, variant, variant, extension);
  }

 private:
  const ReferencedResource& resource_;
  std::filesystem::path projectFiles_;
  std::int64_t lastWriteSeconds_ = 0;
  bool valid_ = false;
};

// The modification time of a file in seconds since 1970; false when it is missing.
bool lastWriteSeconds(const std::filesystem::path& file, std::int64_t& seconds);

}  // namespace lvx::master
