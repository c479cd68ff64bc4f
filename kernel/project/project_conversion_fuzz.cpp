// Projects of older versions, as opening converts them: the input as a plain XML project file,
// as a plain XML block file of a project that lists it, and as the AT payload of a version "1.0"
// "project.bin".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "kernel/project/project.h"
#include "testing/fuzzing.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A fresh folder: every conversion moves the old files away.
fs::path freshFolder(const std::string& name) {
  const fs::path folder = lvx::testing::fuzzFolder() / name;
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    const fs::path folder = freshFolder("plain");
    write(folder / "P.lvp", bytes);
    MasterKernel::Project project;
    project.load(folder / "P.lvp");
  }
  {
    const fs::path folder = freshFolder("block");
    write(folder / "P.lvp",
          "<MasterProject><Version>1.1</Version><Block><Block><Id>Block_1</Id><Name>B</Name>"
          "<Loaded>true</Loaded></Block></Block><SpatialReferenceSystems/></MasterProject>");
    write(folder / "Project files" / "Block_1" / "Block_1.xml", bytes);
    MasterKernel::Project project;
    project.load(folder / "P.lvp");
  }
  {
    const fs::path folder = freshFolder("F");
    const fs::path file = lvx::testing::fuzzContainer(data, size, "txt", "project.bin");
    std::error_code error;
    fs::rename(file, folder / "project.bin", error);
    MasterKernel::Project project;
    project.load(folder);
  }
  return 0;
}
