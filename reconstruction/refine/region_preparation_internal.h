#pragma once

// Pieces of region preparation that tests check on their own.

#include <array>
#include <cstdint>

#include "core/image.h"
#include "data/indexed_vector.h"
#include "reconstruction/core/gpu_view.h"

namespace lvx::reconstruction {

// Bytes the region's views and work area need before any facet counts: per view pixel the image
// texture with its mipmaps and the depth texture, per work-area pixel the work textures and
// targets (the shared facet images are counted apart). Sets the work area to the largest crop
// width and height.
std::uint64_t estimateViewBytes(const KVT::IndexedVector<KVT::GPUView>& views, bool gray,
                                int& workWidth, int& workHeight);

// Sets to 255 the pixels whose integer coordinates lie inside or on the triangle, when it faces
// the view (positive orientation in pixel coordinates) and, with a non-empty mask, where the mask
// is not 0.
void fillTriangle(KVT::Image<unsigned char>& alpha, const std::array<std::array<double, 2>, 3>& c,
                  const KVT::Image<unsigned char>& mask);

}  // namespace lvx::reconstruction
