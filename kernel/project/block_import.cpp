/*
 * Imports nothing: returns status 1 unless the path is a regular file, otherwise 3 with its name.
 */
#include "kernel/project/block_import.h"

#include <system_error>

namespace MasterKernel {

FileStatus importBlocks(Project&, const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {1, {}};
  return {3, "No block could be read from \"" + path.filename().string() + "\"."};
}

}  // namespace MasterKernel
