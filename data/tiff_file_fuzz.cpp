// TIFF decoding from memory (embedded previews) and from files. Images of more than 2^22 pixels
// are only sized (see jpeg_file_fuzz.cpp).
#include <cstddef>
#include <cstdint>
#include "data/tiff_file.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  if (!KVT::readTiffFromMemory(data, size, pixels, width, height, true)) return 0;
  if (std::int64_t{width} * height > (1 << 22)) return 0;
  KVT::readTiffFromMemory(data, size, pixels, width, height, false);
  KVT::readTiff(lvx::testing::fuzzFile(data, size, "image.tif"), pixels, width, height, false);
  return 0;
}
