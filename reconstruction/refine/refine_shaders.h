#pragma once

// The GLSL sources of the refinement passes. Facet indices travel through float targets as the
// bits of 1.0f plus the index (kFacetIndexBias), which keeps them normal floats (never flushed as
// denormals) and exact far beyond 2^24; a negative value means no facet.

#include <string>

namespace lvx::reconstruction {

constexpr int kFacetIndexBias = 0x3F800000;

// The source of a shader by its program-side name ("facetVShader", "reprojFShader", ...). Only
// "reprojFShader" and "correlationFShader" depend on `gray`, and only "correlationFShader" on
// `window`, the half-size of its matching window. Throws std::invalid_argument for an unknown name.
std::string refineShaderSource(const std::string& name, bool gray, int window);

}  // namespace lvx::reconstruction
