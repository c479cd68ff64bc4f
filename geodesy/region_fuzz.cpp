// Region files: the input is the XML payload of the enciphered form, then a box text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "geodesy/region.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Region region;
  region.loadFromFile(lvx::testing::fuzzContainer(data, size, "xml", "region.bin"));
  KVT::Box3 box;
  KVT::readBox(std::string(reinterpret_cast<const char*>(data), size), box);
  return 0;
}
