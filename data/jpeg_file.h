#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/image_file_progress.h"

namespace KVT {

// Failures are printed on the error stream (data/image_file.h).

bool isJpegExtension(const std::string& extension);

// Decodes a JPEG file into 8-bit RGB. With `dimensionsOnly` only the header is read and the size
// at full scale is answered. A non-zero `reduceTo` decodes at 1/2, 1/4 or 1/8 scale (fast IDCT, no
// fancy upsampling) while the image is at least twice that size. Greyscale and CMYK files fail.
bool readJpeg(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
              bool dimensionsOnly, ImageProgressCallback callback = nullptr,
              void* userData = nullptr, int reduceTo = 0);

bool readJpegFromMemory(const std::uint8_t* bytes, std::size_t byteCount, PixelBuffer& pixels,
                        int& width, int& height, bool dimensionsOnly,
                        ImageProgressCallback callback = nullptr, void* userData = nullptr,
                        int reduceTo = 0);

// Baseline JPEG of the given quality (0-100) from rows of `channels` bytes a pixel (3, RGB, or
// 1, grey). A cancel or an error leaves the partial file.
bool writeJpeg(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
               int quality, ImageProgressCallback callback = nullptr, void* userData = nullptr,
               int channels = 3);

// Baseline JPEG of 8-bit RGB rows (the first row first, `rowStride` bytes from one row to the
// next, at least 3 x width) at the given quality, into `jpeg` (replaced). False, `jpeg` empty,
// after a line on the error stream for an image without pixels or an encoder error.
bool encodeRgbJpeg(const std::uint8_t* pixels, int width, int height, std::size_t rowStride,
                   int quality, std::vector<std::uint8_t>& jpeg);

}  // namespace KVT
