// The container reader: headers, cipher and information header of any payload type.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/kvt_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
  KVT::KVTInfo info;
  KVT::KVTIstream container(file, info, "");
  std::vector<char> bytes;
  container.readAll(bytes);
  return 0;
}
