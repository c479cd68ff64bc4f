// Project and block files (enciphered XML property trees), as opening a project reads them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "testing/fuzzing.h"

// Gives one input to both readers: Project::load takes it as a project file, then Block::load
// takes a copy as a block file. The returned statuses are ignored, since rejecting an input is a
// normal result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path file = lvx::testing::fuzzContainer(data, size, "xml", "P.lvp");
  {
    MasterKernel::Project project;
    project.load(file);
  }
  MasterKernel::Project owner;
  owner.setFilePath(lvx::testing::fuzzFolder() / "Q" / "Q.lvp");
  MasterKernel::Block block(&owner, "Block_1");
  block.setLoaded(false);
  std::error_code error;
  // The error_code overloads keep a failed copy from throwing.
  fs::create_directories(block.directory(), error);
  fs::copy_file(file, block.filePath(), fs::copy_options::overwrite_existing, error);
  block.load();
  return 0;
}
