// Polyhedron files: the input is the PLY payload of the container, read into a mesh with every
// vertex field.
#include <cstddef>
#include <cstdint>

#include "reconstruction/core/polyhedron_file.h"
#include "testing/fuzzing.h"

namespace {
struct Fields {
  float accuracy = 0;
  unsigned char type = 0;
};
using Mesh = KVT::PolyhedronFactory<Fields, KVT::NoData, KVT::NoData>::Polyhedron;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Mesh mesh;
  KVT::loadPolyhedron(mesh, lvx::testing::fuzzContainer(data, size, "ply", "mesh.kvt"));
  return 0;
}
