// Textured polyhedron files: the input is the PLY payload of the container, read into the export
// mesh and its texture table.
#include <cstddef>
#include <cstdint>

#include "reconstruction/texture/textured_polyhedron_file.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::ExportMeshPolyhedron mesh;
  KVT::TextureTable table;
  KVT::loadTexturedPolyhedron(mesh, table,
                              lvx::testing::fuzzContainer(data, size, "ply", "mesh.kvt"));
  return 0;
}
