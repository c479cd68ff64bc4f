#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "data/image_file_progress.h"

namespace KVT {

// Failures are printed on the error stream (data/image_file.h).

// RGB 8-bit contiguous strips in top-left orientation are read scanline by scanline; every other
// layout goes through libtiff's RGBA reader (upright, alpha dropped).
bool readTiff(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
              bool dimensionsOnly, ImageProgressCallback callback = nullptr,
              void* userData = nullptr);

bool readTiffFromMemory(const std::uint8_t* bytes, std::size_t byteCount, PixelBuffer& pixels,
                        int& width, int& height, bool dimensionsOnly,
                        ImageProgressCallback callback = nullptr, void* userData = nullptr);

// Written for size: Deflate at ZIP quality 9; rows of `channels` bytes a pixel (3, RGB, or 1,
// grey).
bool writeTiff(const std::filesystem::path& path, const std::uint8_t* pixels, int width, int height,
               ImageProgressCallback callback = nullptr, void* userData = nullptr,
               int channels = 3);

}  // namespace KVT
