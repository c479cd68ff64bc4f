/*
 * Copies the corner points of tile facets into plain triangles and uploads them as floats for the
 * GPU passes, keeping facet order throughout.
 */
#include "reconstruction/texture/facet_geometry.h"

namespace KVT {

const char* const kSimpleVertexShader = R"(#version 450 compatibility
layout(location = 0) in vec3 position;
uniform mat4 modelViewProj;
invariant gl_Position;
void main() { gl_Position = modelViewProj * vec4(position, 1.0); }
)";

FacetTriangles facetTriangles(const std::vector<TileFacet>& facets) {
  FacetTriangles triangles;
  triangles.reserve(facets.size());
  for (const TileFacet& f : facets) {
    const auto corners = facetCorners(f);
    std::array<Vec3, 3> t;
    for (int k = 0; k < 3; ++k) {
      const auto& p = corners[static_cast<std::size_t>(k)]->point();
      t[static_cast<std::size_t>(k)] = {p.x(), p.y(), p.z()};
    }
    triangles.push_back(t);
  }
  return triangles;
}

bool fillFacetVertexBuffer(GLBuffer& buffer, const FacetTriangles& triangles) {
  std::vector<float> data;
  data.reserve(triangles.size() * 9);
  for (const auto& t : triangles)
    for (const Vec3& p : t)
      for (double c : p) data.push_back(static_cast<float>(c));
  // A buffer that already has a name is reused and only its data is replaced.
  if (buffer.name == 0) glGenBuffers(1, &buffer.name);
  // The size is given in vertices of three components: two triangles make 6 vertices, or 18
  // floats.
  return buffer.setData(data.data(), static_cast<uint32_t>(triangles.size() * 3), 3,
                        GL_STATIC_DRAW);
}

}  // namespace KVT
