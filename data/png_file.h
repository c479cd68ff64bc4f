#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "data/image_file_progress.h"

namespace KVT {

// Failures are printed on the error stream (data/image_file.h).

// Only 8-bit RGB PNG files without interlacing are read; any other PNG fails, size included.
bool readPng(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
             bool dimensionsOnly, ImageProgressCallback callback = nullptr,
             void* userData = nullptr);

// Written for speed: Sub filter only, zlib level 1, Huffman-only strategy.
bool writePng(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
              ImageProgressCallback callback = nullptr, void* userData = nullptr);

}  // namespace KVT
