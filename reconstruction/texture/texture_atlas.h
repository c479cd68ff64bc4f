#pragma once

// The texture atlas: in each source view the facets that chose it are rendered, their footprint
// widened and cut into connected fragments of the view's image, and the fragments packed,
// largest first, into power-of-two texture maps. Every listed facet then gets its map and the
// texture coordinates of its corners.

#include <array>
#include <unordered_map>
#include <vector>

#include "data/box2i.h"
#include "data/tile_polyhedron.h"
#include "data/views.h"

namespace KVT {

// A connected piece of one view's footprint, copied as a block of pixels into a texture map.
struct AtlasFragment {
  int32_t viewId = -1;
  std::vector<std::array<int, 2>> pixels;  // in the view's window, in scan order
  Box2i box;
  int map = -1;
  std::array<int, 2> position{0, 0};  // of the box's top-left corner in the map
  std::unordered_map<const void*, uint32_t> cornerIndices;  // by vertex: texture coordinate
};

// Labels the 8-connected components of non-zero pixels, numbered from 0 in the raster order of
// their first pixel; -1 for zero pixels. Returns the number of components.
int labelComponents(const Image<unsigned char>& mask, Image<int>& labels);

// Places the fragments (largest first) into maps no larger than texSize and appends each map's
// width and height to `maps`. False, after a line on the error stream, when a fragment is larger
// than texSize.
bool packAtlasFragments(std::vector<AtlasFragment>& fragments, int texSize,
                        std::vector<std::array<int32_t, 2>>& maps);

// Builds the atlas of the listed facets (handles that carry their facet index) on the current GPU
// context; sourceViews holds per facet index the position of its view in `views`, any other value
// meaning none. False, with `textured` untouched, when a program fails or a fragment does not fit.
bool buildAtlas(const Views& views, const std::vector<int>& sourceViews,
                const std::vector<TileFacet>& facets, TexturedPolyhedron& textured, int texSize,
                int dilation);

}  // namespace KVT
