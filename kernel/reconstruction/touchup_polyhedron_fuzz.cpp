// An OBJ file imported as the polyhedron of a geometry touch-up, then written out.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "kernel/reconstruction/touchup_polyhedron.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  KVT::TouchupPolyhedron polyhedron;
  if (KVT::importPolyhedron(polyhedron, input)) {
    std::ostringstream out;
    KVT::writePolyhedronPly(polyhedron, out, true, true, false, true);
  }
  return 0;
}
