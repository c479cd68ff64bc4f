// Colour-equalization files: the input is the payload of the container.
#include <cstddef>
#include <cstdint>
#include "data/color_equalization.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::LinearLawMeanEstimator estimator;
  if (estimator.load(lvx::testing::fuzzContainer(data, size, "txt", "colors.bin"))) {
    KVT::ColorEqualizationEstimator::Laws laws;
    estimator.estimate(laws);
  }
  return 0;
}
