#pragma once

// A view split into overlapping tiles that each fit the GPU, of which at most one at a time has
// its display lists and texture.

#include <cstdint>
#include <vector>

#include "reconstruction/core/gpu_view.h"

namespace KVT {

class TiledGPUView {
 public:
  std::vector<GPUView> tiles;  // row-major: column j of row i is tile i * nx + j
  int32_t viewWidth = 0;
  int32_t viewHeight = 0;
  int32_t nx = 0;  // 0 when no layout was found
  int32_t ny = 0;
  int32_t tileWidth = 0;  // nominal; tiles of the last column and row are cut at the border
  int32_t tileHeight = 0;
  int32_t overlap = 0;
  int32_t activeTile = -1;
  bool activeGrey = false;
  bool keepImages = false;  // images loaded for a tile stay until the set is destroyed

  // Makes tile k the active one with its grey or colour image (and mask, when it has one) in
  // its texture, loading what is missing; -1 deletes the GL objects of the active tile. On NVIDIA
  // a texture of the same size and kind is overwritten instead of recreated. False, with no tile
  // active, when the image cannot be loaded or uploaded.
  bool activate(int k, bool grey);
  // The tile that owns pixel (u, v) of the view: the band two tiles share is split in its
  // middle; pixels outside the view go to the nearest tile.
  int tileIndexAt(double u, double v) const;
  void swap(TiledGPUView& other);
};

}  // namespace KVT

namespace lvx::reconstruction {

// Splits the view into the fewest tiles, searched by increasing column count, of at most
// `maxSide` pixels per side and `maxPixels` pixels, sharing `overlap` pixels with their
// neighbours; prints "View of dimensions WxH is split into NXxNY tiles" on the standard output
// when there is more than one. Without any layout, prints "Error: available memory do no allow
// any view tiling (dims=WxH maxsize=S, overlap=O maxpixnumber=N)" and returns a set without
// tiles. No tile is active.
KVT::TiledGPUView tileViewForGpu(const KVT::View& view, int32_t maxSide, int32_t overlap,
                                 uint64_t maxPixels, bool keepImages);

}  // namespace lvx::reconstruction
