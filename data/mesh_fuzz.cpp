// Meshes in their PLY form (the same body the ".kvt" container holds), checked as loading checks
// them.
#include <cstddef>
#include <cstdint>
#include "data/mesh.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Mesh mesh;
  mesh.load(lvx::testing::fuzzFile(data, size, "mesh.ply"));
  return 0;
}
