// Matrix texts: a 3x3 matrix and an affine map, read as the record files hold them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "core/affine3.h"
#include "core/matrix_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  KVT::Matrix_3 m;
  KVT::Affine_3 a;
  while (in >> m >> a) {
  }
  return 0;
}
