// The files a reconstruction reads back from its folder: "views.bin", "tie_points.kvt" and
// "pairs.txt" through the reconstruction's own loads, and "local.txt" of version-1.0 folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/fuzzing.h"

namespace {

namespace fs = std::filesystem;

// The project owns the block, so the raw pointer stays good as long as the project does. Members
// are destroyed in reverse order, which takes the reconstruction down before the block it points
// to.
struct Folder {
  MasterKernel::Project project;
  MasterKernel::Block* block;
  std::unique_ptr<MasterKernel::Reconstruction> reconstruction;
  Folder() {
    project.setFilePath(lvx::testing::fuzzFolder() / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    reconstruction = std::make_unique<MasterKernel::Reconstruction>(block, "R");
    // The renames below need an existing target folder, or they throw.
    fs::create_directories(reconstruction->directory());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for the whole process, so each run replaces the files of the
  // run before.
  static Folder folder;
  const fs::path dir = folder.reconstruction->directory();
  MasterKernel::Reconstruction_private& d = folder.reconstruction->d();
  fs::rename(lvx::testing::fuzzContainer(data, size, "txt", "views.bin"), dir / "views.bin");
  fs::rename(lvx::testing::fuzzContainer(data, size, "ply", "tie_points.kvt"),
             dir / "tie_points.kvt");
  fs::rename(lvx::testing::fuzzFile(data, size, "pairs.txt"), dir / "pairs.txt");
  // The results are dropped on purpose: a refused input is a normal outcome here, and only a crash
  // counts.
  d.loadViews();
  d.loadTiePoints();
  d.loadPairs();
  double latitude = 0, longitude = 0;
  MasterKernel::readLocalOrigin(lvx::testing::fuzzFile(data, size, "local.txt"), latitude,
                                longitude);
  return 0;
}
