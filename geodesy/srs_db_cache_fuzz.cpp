// The cache of the codes left out of the coordinate system catalogue.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "geodesy/srs_db_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  KVT::readDroppedCodes(in, "GDAL 3.6.2 PROJ 9.1.1");
  return 0;
}
