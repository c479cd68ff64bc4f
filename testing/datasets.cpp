/*
 * Picks the data folder: LVX_DATASETS replaces the built-in path, with no return to it if that is
 * no directory.
 */
#include "testing/datasets.h"

#include <cstdlib>

namespace lvx::testing {

std::optional<std::filesystem::path> datasetsDir() {
  std::filesystem::path dir = LVX_DATASETS_DIR;
  if (const char* env = std::getenv("LVX_DATASETS")) dir = env;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace lvx::testing
