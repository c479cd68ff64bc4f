#pragma once

// The mesh of one tile as the texturing and export stages hold it: a halfedge polyhedron of
// triangles in the tile's own coordinates, its per-vertex record, and the texture side table.

#include <array>
#include <cstdint>
#include <vector>

#include "data/polyhedron_items.h"
#include "geodesy/box_types.h"
#include "geodesy/region.h"

namespace KVT {

// The per-vertex record of the tile polyhedron, which the export stages fill as they need it.
struct ExportMeshVertexData {
  GeoKernel::Vector_3 normal = CGAL::NULL_VECTOR;  // unit, once computed; zero where undefined
  // Summed plane quadric of the adjacent facets: ab, ac, ad, bc, bd, cd, aa, bb, cc, dd.
  std::array<double, 10> quadric{};
  double quadricWeight = 0;
  float accuracy = 0;  // surface length of one pixel of the best view
  float pixelFactor = 0;
  std::int32_t index = -1;  // position in vertex order when last numbered
};

// The tile's halfedge polyhedron of triangles, in the tile's own coordinates; halfedges and
// facets carry an index.
using TilePolyhedron = PolyhedronFactory<ExportMeshVertexData, IndexData, IndexData>::Polyhedron;
using TileFacet = TilePolyhedron::Facet_const_handle;
using TileVertexHandle = TilePolyhedron::Vertex_const_handle;

// The corners of a facet: the target vertices of its halfedge and of the two next ones.
std::array<TileVertexHandle, 3> facetCorners(TileFacet facet);
Triangle3 facetTriangle(TileFacet facet);

// The texture of one facet: texture number `texture` (negative for none) and one texture
// coordinate index per corner, in corner order.
struct FacetTexture {
  TileFacet facet;
  std::int32_t texture = -1;
  std::array<std::uint32_t, 3> uvs{};
};

// The texture side table of a textured mesh. A facet need not have a record.
struct TexturedPolyhedron {
  // Width and height in texels of each texture map; map k is image k of the texture images.
  std::vector<std::array<std::int32_t, 2>> textureMaps;
  std::vector<std::array<float, 2>> uvs;
  std::vector<FacetTexture> facetTextures;

  std::size_t textureCount() const { return textureMaps.size(); }
  void clear() {
    textureMaps.clear();
    uvs.clear();
    facetTextures.clear();
  }
};

// Appends the facets whose triangle the region accepts (none for a region of kind None).
void facetsInRegion(const std::vector<TileFacet>& facets, const Region& region,
                    std::vector<TileFacet>& out);
// Appends, once, the facets that at least one of the regions accepts.
void facetsInRegions(const std::vector<TileFacet>& facets, const std::vector<Region>& regions,
                     std::vector<TileFacet>& out);
// The box of the corner positions of the facets (tile coordinates).
Box3 facetsBoundingBox(const std::vector<TileFacet>& facets);

}  // namespace KVT
