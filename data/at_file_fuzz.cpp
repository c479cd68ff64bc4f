// AT files: the input is the content of an AT container (header lines, then a text or binary
// body).
#include <array>
#include <cstddef>
#include <cstdint>

#include "data/at_file.h"
#include "data/calib.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lvx::testing::fuzzContainer(data, size, "txt", "AT.bin");
  KVT::Calib calib;
  if (calib.load(path, KVT::Calib::kAllSections, true)) calib.computePhotoDepthRanges(1.1, 0.01);
  std::array<uint64_t, 6> counts{};
  calib.loadCalibInfos(path, counts);
  return 0;
}
