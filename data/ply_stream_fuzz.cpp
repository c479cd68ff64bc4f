// The PLY engine alone: the header, then every instance of the first element read value by value
// and the other elements skipped.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "data/ply_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  KVT::PlyStream ply;
  if (!ply.readHeader(in)) return 0;
  bool ok = true;
  for (size_t e = 0; ok && e < ply.elements().size(); ++e) {
    const KVT::PlyElement& element = ply.elements()[e];
    if (e > 0) {
      ok = ply.skipElement(element);
      continue;
    }
    for (uint64_t i = 0; ok && i < element.count; ++i) {
      ok = ply.beginElement(element);
      for (const KVT::PlyProperty& property : element.properties) {
        double value = 0;
        uint64_t count = 0;
        if (!property.isList()) {
          ok = ok && ply.readValue(property, value);
        } else {
          ok = ok && ply.readListCount(property, count);
          for (uint64_t k = 0; ok && k < count; ++k) ok = ply.readListValue(property, value);
        }
      }
      ok = ok && ply.finishElement();
    }
  }
  return 0;
}
