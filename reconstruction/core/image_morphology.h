#pragma once

// Square-window dilation and erosion of byte masks, separable (along x, then along y) with a
// running extremum, so that the cost per pixel does not grow with the radius.

#include "core/image.h"

namespace KVT {

// Each pixel becomes the maximum (dilate) or minimum (erode) over [x - r, x + r] x [y - r, y + r]
// clipped to the image. A radius of 0 or less leaves the image as it is.
void dilate(Image<unsigned char>& image, int radius);
void erode(Image<unsigned char>& image, int radius);

}  // namespace KVT
