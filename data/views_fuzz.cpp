// Views files: the input is the payload of the container, loaded one level down.
#include <cstddef>
#include <cstdint>
#include "data/views.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Views views;
  views.load(lvx::testing::fuzzContainer(data, size, "txt", "views.bin"), 1, "/photos");
  return 0;
}
