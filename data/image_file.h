#pragma once

// Reading and writing photos and images: JPEG, PNG, TIFF and camera raw, read always as 8-bit RGB
// (grey files too) with rows from the top, written as 8-bit RGB or one-channel files. The format
// comes from the caller's format name (case-sensitive) or else from the path's lower-case
// extension. Every failure prints one line on the error stream and answers false.

#include <cstdint>
#include <filesystem>
#include <string>

#include "data/image_file_progress.h"
#include "data/jpeg_file.h"
#include "data/raw_file.h"

namespace KVT {

bool isTiffExtension(const std::string& extension);

// Decodes a whole file. `highQualityRaw` reaches only the raw decoder, `reduceTo` only the JPEG
// decoder. On failure `pixels` is empty; width and height may already hold the file's size.
bool readImage(const std::filesystem::path& path, PixelBuffer& pixels, int& width, int& height,
               bool highQualityRaw = false, const std::string& format = {},
               ImageProgressCallback callback = nullptr, void* userData = nullptr,
               int reduceTo = 0);

// The size readImage would deliver (at full scale), without decoding pixels.
bool readImageDimensions(const std::filesystem::path& path, int& width, int& height,
                         const std::string& format = {});

// `quality` (0-100) is used only for JPEG; `channels` bytes a pixel, 3 (RGB) or 1 (grey). Raw
// files are never written.
bool writeImage(const std::filesystem::path& path, const std::uint8_t* pixels, int width,
                int height, int quality, const std::string& format = {},
                ImageProgressCallback callback = nullptr, void* userData = nullptr,
                int channels = 3);

// readImage into `image`, which is replaced only on success; the time spent is added to the run
// log's "Reading images" slot.
bool loadImage(RgbImage& image, const std::filesystem::path& path, bool highQualityRaw = false,
               const std::string& format = {}, ImageProgressCallback callback = nullptr,
               void* userData = nullptr, int reduceTo = 0);

// writeImage of an image whose rows have no gaps; the time spent (success or not) is added to
// the run log's "Writing images" slot. A one-channel image is written as a one-channel file.
bool saveImage(const RgbImage& image, const std::filesystem::path& path, int quality,
               const std::string& format = {}, ImageProgressCallback callback = nullptr,
               void* userData = nullptr);
bool saveImage(const Image<unsigned char>& image, const std::filesystem::path& path, int quality,
               const std::string& format = {}, ImageProgressCallback callback = nullptr,
               void* userData = nullptr);

}  // namespace KVT
