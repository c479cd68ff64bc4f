#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "data/image_file_progress.h"

namespace KVT {

// Failures are printed on the error stream (data/image_file.h).

// Only 8-bit RGB and grey PNG files without interlacing are read, grey as RGB; any other PNG
// fails, size included.
bool readPng(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
             bool dimensionsOnly, ImageProgressCallback callback = nullptr,
             void* userData = nullptr);

// Written for speed: Sub filter only, zlib level 1, Huffman-only strategy; rows of `channels`
// bytes a pixel (3, RGB, or 1, grey).
bool writePng(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
              ImageProgressCallback callback = nullptr, void* userData = nullptr, int channels = 3);

}  // namespace KVT
