/*
 * Plans how a large view is cut into overlapping tiles and moves the GL objects from one tile to
 * the next. tileViewForGpu picks the grid and crops the view, leaving each tile without GL
 * objects. activate then tears down the current tile before it builds the requested one, so
 * activeTile and activeGrey describe what is on the GPU. tileIndexAt maps a view pixel back to its
 * tile from the same nominal size and overlap.
 */
#include "reconstruction/core/tiled_gpu_view.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "core/gpu_context.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/core/view_images.h"

namespace KVT {

bool TiledGPUView::activate(int k, bool grey) {
  // With -1 the kind of image does not matter, so releasing twice is harmless.
  if (k == activeTile && (k == -1 || grey == activeGrey)) return true;
  if (k < -1 || k >= int(tiles.size()))
    throw std::out_of_range("TiledGPUView::activate: no such tile");
  GLuint kept = 0;
  if (activeTile != -1) {
    GPUView& active = tiles[size_t(activeTile)];
    active.deleteMatrixLists();
    // Overwriting a texture of the same size and kind saves a reallocation where the driver
    // does it well.
    const bool reuse =
        k != -1 && grey == activeGrey && tiles[size_t(k)].imageWidth() == active.imageWidth() &&
        tiles[size_t(k)].imageHeight() == active.imageHeight() && GPUContext::instance().isNvidia();
    if (reuse) {
      kept = active.texture;
    } else {
      deleteTextures(1, &active.texture);
    }
    active.texture = 0;
    // Cleared before the new tile is built, so that a failure below leaves no tile active.
    activeTile = -1;
  }
  if (k == -1) return true;

  GPUView& tile = tiles[size_t(k)];
  tile.createMatrixLists(1.0f);
  bool loaded = grey ? (!tile.greyImage.empty() || loadGreyImage(tile))
                     : (!tile.colorImage.empty() || loadColorImage(tile));
  bool made = false;
  if (loaded) {
    // Without its mask the tile is still usable: the texture is made without a mask channel.
    if (!tile.maskName.empty() && tile.maskImage.empty()) loadMask(tile);
    // The other kind of image must not reach the texture.
    GPUView upload = tile;
    // Only the copy loses the unwanted image; the tile keeps both. The texture name therefore has
    // to be copied back after the upload.
    if (grey) {
      upload.colorImage.release();
    } else {
      upload.greyImage.release();
    }
    made = upload.createTexture(kept);
    tile.texture = upload.texture;
    if (!keepImages) {
      if (grey) {
        releaseGreyImage(tile);
      } else {
        releaseColorImage(tile);
      }
      if (!tile.maskName.empty()) releaseMask(tile);
    }
  }
  if (made) {
    activeTile = k;
    activeGrey = grey;
    return true;
  }
  tile.deleteMatrixLists();
  if (tile.texture != 0) deleteTextures(1, &tile.texture);
  // The kept texture belongs to no tile by now and would leak if loading or the upload failed. The
  // comparison avoids deleting one name twice.
  if (kept != 0 && kept != tile.texture) deleteTextures(1, &kept);
  tile.texture = 0;
  return false;
}

int TiledGPUView::tileIndexAt(double u, double v) const {
  auto index = [&](double x, int size, int count) {
    // Tiles no wider than the overlap (a one-pixel view) have no band to split.
    if (count <= 1 || size <= overlap) return 0;
    // Tile i ends its share at i * (size - overlap) + size - overlap / 2. With size 5028 and
    // overlap 56 that is 5000 for tile 0: x = 5000 gives 0, x = 5000.5 gives 1. Clamping before
    // the cast keeps far-off coordinates within int.
    const double i = std::ceil((x - size + overlap / 2.0) / (size - overlap));
    return int(std::clamp(i, 0.0, double(count - 1)));
  };
  return index(u, tileWidth, nx) + index(v, tileHeight, ny) * nx;
}

void TiledGPUView::swap(TiledGPUView& other) { std::swap(*this, other); }

}  // namespace KVT

namespace lvx::reconstruction {

KVT::TiledGPUView tileViewForGpu(const KVT::View& view, int32_t maxSide, int32_t overlap,
                                 uint64_t maxPixels, bool keepImages) {
  KVT::TiledGPUView set;
  const int64_t w = view.imageWidth(), h = view.imageHeight();
  set.viewWidth = int32_t(w);
  set.viewHeight = int32_t(h);
  set.overlap = overlap;
  set.keepImages = keepImages;
  const int64_t o = overlap;
  bool found = false;
  int64_t bestX = 0, bestY = 0, bestW = 0, bestH = 0;
  for (int64_t nx = 1; nx <= w; ++nx) {
    // Rounded up so that nx tiles sharing o pixels cover the width: 10000 pixels in 2 columns with
    // overlap 56 give 10057 / 2 = 5028.
    const int64_t tw = (w + (nx - 1) * o + nx - 1) / nx;
    // When h exceeds the overlap, no row count makes tiles lower than o + 1 rows, so a width
    // failing this test cannot fit at all.
    if (tw <= maxSide && uint64_t(o + 1) * uint64_t(tw) <= maxPixels) {
      // Up to h rows inclusive: a one-pixel-high view has its single row.
      int64_t ny = 1, th = 0;
      for (; ny <= h; ++ny) {
        th = (h + (ny - 1) * o + ny - 1) / ny;
        if (th <= maxSide && uint64_t(tw) * uint64_t(th) <= maxPixels) break;
      }
      if (ny <= h) {
        // The search ends at the first fitting column count that saves no tiles; a tie keeps the
        // fewer columns.
        if (found && nx * ny >= bestX * bestY) break;
        found = true;
        bestX = nx, bestY = ny, bestW = tw, bestH = th;
        // More columns cannot give fewer than two tiles.
        if (nx * ny <= 2) break;
      }
    }
  }
  if (!found) {
    std::cout << "Error: available memory do no allow any view tiling (dims=" << w << "x" << h
              << " maxsize=" << maxSide << ", overlap=" << overlap << " maxpixnumber=" << maxPixels
              << ")" << std::endl;
    return set;
  }
  set.nx = int32_t(bestX);
  set.ny = int32_t(bestY);
  set.tileWidth = int32_t(bestW);
  set.tileHeight = int32_t(bestH);
  if (bestX * bestY == 1) {
    set.tiles.emplace_back(view);
    return set;
  }
  std::cout << "View of dimensions " << w << "x" << h << " is split into " << bestX << "x" << bestY
            << " tiles" << std::endl;
  for (int64_t i = 0; i < bestY; ++i)
    for (int64_t j = 0; j < bestX; ++j) {
      // Neighbours start one tile size minus the overlap apart, and corners are inclusive. A width
      // of 301 in 2 columns with overlap 10 gives 156-pixel tiles covering 0..155 and 146..300,
      // the last cut by one pixel.
      const int64_t x0 = std::min(j * (bestW - o), w - 1), y0 = std::min(i * (bestH - o), h - 1);
      const int64_t x1 = std::min(x0 + bestW - 1, w - 1), y1 = std::min(y0 + bestH - 1, h - 1);
      set.tiles.emplace_back(
          view.cropped(KVT::Box2i(int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1))));
    }
  return set;
}

}  // namespace lvx::reconstruction
