// The region files of an old tile folder: the input is "tile_tight.xml", the overlapping box is
// a valid text file beside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "kernel/reconstruction/tile_layout.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = lvx::testing::fuzzFolder() / "Tile_1";
  std::filesystem::create_directories(folder);
  std::filesystem::rename(lvx::testing::fuzzFile(data, size, "tight.xml"),
                          folder / "tile_tight.xml");
  std::ofstream(folder / "tile_overlapping.txt") << "0 0 0 1 1 1";
  MasterKernel::InternalTile tile(nullptr);
  MasterKernel::readTileRegions(tile.d(), folder);
  return 0;
}
