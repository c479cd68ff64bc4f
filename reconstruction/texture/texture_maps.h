#pragma once

// Drawing the texture maps of an atlas from the photos: every textured facet is drawn into its
// map at its texture coordinates, coloured from its source view through the view's projection with
// per-vertex colour gains; the maps are then read back, their colours extended over the gutter
// and the remaining empty texels filled, so that no texel is left undefined.

#include <epoxy/gl.h>

#include <vector>

#include "core/image.h"
#include "data/indexed_vector.h"
#include "data/tile_polyhedron.h"
#include "data/views.h"
#include "reconstruction/texture/seam_correction.h"

namespace KVT {

// Reads level 0 of the texture as bytes: three per texel for GL_RGB, one for a one-channel format
// such as GL_ALPHA. A GL error prints "Failed to transfer OpenGL texture back: error 0x<16
// digits>" and the run goes on.
void readTexture(std::vector<unsigned char>& bytes, GLuint texture, int width, int height,
                 GLenum format);

// The maps of `textured`, on the current GPU context, in `images` (emptied first). Gains by view
// id and vertex index (vertex->index); missing ones are (1, 1, 1). True at once, with no image,
// for no view or no map. False when the program fails or a source photo cannot be read (its path
// on the error stream).
bool createTextureMaps(const Views& views, const std::vector<int>& sourceViews,
                       const TexturedPolyhedron& textured, int gutterRadius,
                       const IndexedVector<ViewSeamCorrection>& colourCorrections,
                       std::vector<Image<RGB<unsigned char>>>& images);

}  // namespace KVT
