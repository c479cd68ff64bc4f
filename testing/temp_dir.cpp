/*
 * Gives tests and benchmarks a folder to work in and helpers that write and read whole files. A
 * TempDir makes its folder when built and deletes it when destroyed, after the fuzz seed step has
 * taken copies of the files in it. workFolder chooses between such a folder and one named by the
 * caller, and answers with an empty path when it refuses the latter.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace lvx::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lvx-test-XXXXXX").string();
  // mkdtemp replaces the six X in the buffer itself, so `pattern` holds the real folder name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch folder");
  path_ = pattern;
}

namespace {

// With LVX_FUZZ_SEEDS set (the fuzz build's seed step), the files a test leaves in its scratch
// folder become seeds of the fuzz targets: "<seeds>/<extension>/<hash of the content>".
void keepAsSeeds(const std::filesystem::path& folder) {
  const char* seeds = std::getenv("LVX_FUZZ_SEEDS");
  if (!seeds || !*seeds) return;
  constexpr std::uintmax_t kMaxSeedSize = 1 << 20;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code sizeError;
    // Anything but a regular file of at most 1 MiB is passed over, and so is a file whose size
    // cannot be read.
    if (!it->is_regular_file(sizeError) || it->file_size(sizeError) > kMaxSeedSize || sizeError)
      continue;
    const std::string bytes = readFile(it->path());
    // Named by content, equal files with the same extension from different tests end up as one
    // seed.
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    std::string extension = it->path().extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::filesystem::path kind =
        std::filesystem::path(seeds) / (extension.size() > 1 ? extension.substr(1) : "none");
    std::filesystem::create_directories(kind, ec);
    std::ostringstream name;
    name << std::hex << hash << extension;
    writeFile(kind / name.str(), bytes);
  }
}

}  // namespace

TempDir::~TempDir() {
  // The copies must be taken before remove_all deletes the files.
  keepAsSeeds(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path workFolder(const char* kept, std::optional<TempDir>& scratch) {
  if (!kept) return scratch.emplace().path();
  const std::filesystem::path folder = std::filesystem::absolute(kept);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return {};
  const bool empty = std::filesystem::is_empty(folder, error);
  return !error && empty ? folder : std::filesystem::path();
}

std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return path;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lvx::testing
