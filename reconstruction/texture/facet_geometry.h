#pragma once

// The tile mesh as the GPU passes of texturing draw it: one triangle per facet, in facet order,
// so that a facet's index is its triangle's number within a draw call.

#include <vector>

#include "data/tile_polyhedron.h"
#include "reconstruction/core/gl_resources.h"
#include "reconstruction/texture/facet_samples.h"

namespace KVT {

FacetTriangles facetTriangles(const std::vector<TileFacet>& facets);

// Uploads the triangles (three x, y, z floats per corner) with GL_STATIC_DRAW into `buffer`,
// whose name is generated when it has none.
bool fillFacetVertexBuffer(GLBuffer& buffer, const FacetTriangles& triangles);

// The vertex shader of the depth, facet-index and footprint passes: attribute 0 through
// "modelViewProj", its position invariant so that passes drawing the same triangles agree on
// depth to the bit.
extern const char* const kSimpleVertexShader;

}  // namespace KVT
