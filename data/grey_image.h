#pragma once

#include <filesystem>

#include "core/image.h"
#include "data/image_file_progress.h"

namespace KVT {

using GreyImage = Image<unsigned char>;

// Decodes an image file (a mask) into one byte per pixel: (77 R + 150 G + 29 B) >> 8. False,
// after the decoder's line on the error stream, when the file cannot be decoded; `grey` is then
// unchanged.
bool loadImageAsGrey(GreyImage& grey, const std::filesystem::path& path);

// The grey version of a photo for keypoint detection: trunc(0.59 G + 0.3 R + 0.11 B) per pixel,
// computed in double precision.
GreyImage greyImage(const RgbImage& photo);

// Each grey value as an RGB pixel of three equal channels, which loadImageAsGrey reads back
// unchanged.
RgbImage greyAsRgb(const GreyImage& grey);

// The photo reduced by an integer factor: trunc(W / f) x trunc(H / f) pixels, each the per-channel
// mean of an f x f block (truncated); rows and columns beyond the last whole block are ignored.
// Throws std::invalid_argument for a factor below 1.
RgbImage reduceImage(const RgbImage& photo, int factor);
GreyImage reduceImage(const GreyImage& image, int factor);

}  // namespace KVT
