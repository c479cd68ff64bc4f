// PNG files. Images of more than 2^22 pixels are only sized (see jpeg_file_fuzz.cpp).
#include <cstddef>
#include <cstdint>
#include "data/png_file.h"
#include "testing/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = lvx::testing::fuzzFile(data, size, "image.png");
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  if (!KVT::readPng(path, pixels, width, height, true)) return 0;
  if (std::int64_t{width} * height > (1 << 22)) return 0;
  KVT::readPng(path, pixels, width, height, false);
  return 0;
}
