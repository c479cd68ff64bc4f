// The download cache's index "cache.db" as another program could leave it: the cache opens it,
// trims it to a tiny size limit, removes and clears its items. Nothing outside the cache folder
// may be locked or removed: a file beside the folder and one where a row could point must stay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/fuzzing.h"
#include "viewer/curl_cache.h"

namespace {

namespace fs = std::filesystem;

bool intact(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  return std::getline(in, text) && text == "keep";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path base = lvx::testing::fuzzFolder() / "base";
  fs::remove_all(base);
  fs::create_directories(base / "cache" / "AB");
  const fs::path beside = base / "name.tmp";
  const fs::path absolute = lvx::testing::fuzzFolder() / "absolute.tmp";
  // An item folder that links elsewhere: nothing in it is the cache's.
  const fs::path outside = lvx::testing::fuzzFolder() / "outside";
  fs::create_directories(outside);
  const fs::path linked = outside / (std::string(62, '0') + ".tmp");
  fs::create_directory_symlink(outside, base / "cache" / "CD");
  for (const fs::path& file : {beside, absolute, linked}) std::ofstream(file) << "keep\n";
  std::ofstream(base / "cache" / "AB" / (std::string(62, '0') + ".tmp")) << "cached";
  lvx::testing::fuzzFile(data, size, "base/cache/cache.db");
  {
    lvx::viewer::CURLCacheOptions options;
    options.baseFolder = base;
    options.sizeLimit = 1;
    lvx::viewer::CURLCache cache(options);
    std::istringstream bytes("new item");
    cache.put("127.0.0.1/tile.lvx", bytes);
    cache.remove("127.0.0.1/other.lvx");
    cache.clear();
    cache.waitUntilIdle();
  }
  for (const fs::path& file : {beside, absolute, linked})
    if (!intact(file) || fs::exists(file.string() + ".lock")) std::abort();
  return 0;
}
