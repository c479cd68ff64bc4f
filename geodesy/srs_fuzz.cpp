// Spatial reference system definitions given by users or files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "geodesy/srs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::SRS srs;
  srs.setDefinition(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
