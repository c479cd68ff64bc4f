// Meshes in their OBJ form. The input is also its own material library: "mtllib mesh.mtl" in it
// reads the same bytes as MTL.
#include <cstddef>
#include <cstdint>
#include "data/mesh.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lvx::testing::fuzzFile(data, size, "mesh.mtl");
  KVT::Mesh mesh;
  mesh.load(lvx::testing::fuzzFile(data, size, "mesh.obj"));
  return 0;
}
