#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lvx::testing {

// A scratch folder under the system temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The folder a benchmark works in: `kept` (made if missing, left behind for inspection) when
// given, else a scratch folder that `scratch` holds. Empty when `kept` cannot be made or already
// holds something: the reference programs would take up what an earlier run left there.
std::filesystem::path workFolder(const char* kept, std::optional<TempDir>& scratch);

// Writes `bytes` to `path` (replacing it) and returns the path.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& bytes);

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace lvx::testing
