/*
 * Turns the facets of a tile's mesh into corner handles, triangles and boxes, and selects those
 * that regions accept. Corner order comes from facetCorners alone, so triangle corners match the
 * per-corner texture coordinates of FacetTexture. Selected facets keep their input order.
 */
#include "data/tile_polyhedron.h"

#include <algorithm>
#include <limits>

namespace KVT {

std::array<TileVertexHandle, 3> facetCorners(TileFacet facet) {
  const auto h = facet->halfedge();
  return {h->vertex(), h->next()->vertex(), h->next()->next()->vertex()};
}

Triangle3 facetTriangle(TileFacet facet) {
  const auto c = facetCorners(facet);
  return Triangle3(c[0]->point(), c[1]->point(), c[2]->point());
}

void facetsInRegion(const std::vector<TileFacet>& facets, const Region& region,
                    std::vector<TileFacet>& out) {
  if (region.kind == Region::None) return;
  for (TileFacet facet : facets)
    if (region.intersects(facetTriangle(facet))) out.push_back(facet);
}

void facetsInRegions(const std::vector<TileFacet>& facets, const std::vector<Region>& regions,
                     std::vector<TileFacet>& out) {
  if (regions.empty()) return;
  for (TileFacet facet : facets) {
    // Built once per facet and tested until the first region accepts, so overlapping regions give
    // one entry.
    const Triangle3 triangle = facetTriangle(facet);
    const bool accepted = std::any_of(regions.begin(), regions.end(), [&](const Region& region) {
      return region.intersects(triangle);
    });
    if (accepted) out.push_back(facet);
  }
}

Box3 facetsBoundingBox(const std::vector<TileFacet>& facets) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Reversed infinities let the first corner set both ends; for an empty list they reach makeBox3
  // unchanged.
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  for (TileFacet facet : facets)
    for (const TileVertexHandle& v : facetCorners(facet))
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], v->point()[k]);
        hi[k] = std::max(hi[k], v->point()[k]);
      }
  return makeBox3(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
}

}  // namespace KVT
