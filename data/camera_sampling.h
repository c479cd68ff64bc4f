#pragma once

#include <array>

#include "core/image.h"
#include "data/distortion.h"

namespace KVT {

// Bilinear colour of an 8-bit RGB image at a real pixel position. The position is first clamped
// to the image, in place; pixels of weight 0 are never read, so the last column and row are safe.
// An empty image gives black and leaves the position as it was.
std::array<double, 3> sampleBilinear(const Image<RGB<unsigned char>>& image, Vec2& position);

}  // namespace KVT
