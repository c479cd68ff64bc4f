/*
 * Opens a polyhedron file, checks its extension and the type declared in its container, and hands
 * the contained stream to a callback that does the parsing. The callback's result becomes the
 * result of the load.
 */
#include "reconstruction/core/polyhedron_file.h"

#include <fstream>

#include "core/identity.h"
#include "core/kvt_stream.h"
#include "core/path_utils.h"

namespace KVT {

// A factor of 4 gives 0.25. Zero, negative and NaN factors fail the comparison and give FLT_MAX,
// which also avoids dividing by zero.
float accuracyOfPixelFactor(double pixelFactor) {
  return pixelFactor > 0 ? static_cast<float>(1.0 / pixelFactor) : FLT_MAX;
}

void printPolyhedronReadError(const std::string& what, const std::string& name) {
  std::cerr << what << '"' << name << '"' << std::endl;
}

bool readPolyhedronFile(const std::filesystem::path& path,
                        const std::function<bool(std::istream&, std::uint64_t)>& read) {
  std::cout << "Loading polyhedron from \"" << path.string() << "\"... " << std::flush;
  if (lowerCaseExtension(path) != kvtExtension()) {
    std::cerr << "Bad file extension" << std::endl;
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!file || error) {
    std::cerr << "Cannot open \"" << path.string() << "\"" << std::endl;
    return false;
  }
  KVTInfo info;
  KVTIstream container(file, info, "");
  if (container.fail()) return false;
  // A container that declares no type is refused like one with a wrong type.
  if (info.FileType.value_or("") != "ply") {
    std::cerr << "Bad file type" << std::endl;
    return false;
  }
  // The size passed on is that of the whole file on disk, container included.
  return read(container, size);
}

}  // namespace KVT
