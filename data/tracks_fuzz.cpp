// Tracks files: the input is the PLY payload of the container.
#include <cstddef>
#include <cstdint>
#include "data/tracks.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::Tracks tracks;
  tracks.load(lvx::testing::fuzzContainer(data, size, "ply", "tracks.kvt"));
  return 0;
}
