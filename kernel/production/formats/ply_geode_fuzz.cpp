// PLY bodies as the plug-in's "ply" payloads hold them, read as a plain geode.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "kernel/production/formats/mesh_nodes.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  KVT::readPlyGeode(in);
  return 0;
}
