// Camera raw photos through the image reader (crop tags from the photo's metadata), as a ".nef"
// file whose crop rule reads the largest preview. Images of more than 2^22 pixels are only sized.
#include <cstddef>
#include <cstdint>
#include "data/image_file.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lvx::testing::fuzzFile(data, size, "photo.nef");
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  if (!KVT::readImageDimensions(path, width, height)) return 0;
  if (std::int64_t{width} * height > (1 << 22)) return 0;
  KVT::readImage(path, pixels, width, height);
  return 0;
}
