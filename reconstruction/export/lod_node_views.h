#pragma once

// The views of one level-of-detail node: each view that colours some of the node's facets is cut
// down to their footprint, at the image level whose pixels match the node's texel, so that a
// node's texturing costs what its size needs. Also how many pixel centres a facet covers in a view.

#include <cstdint>
#include <vector>

#include "data/tile_polyhedron.h"
#include "data/views.h"

namespace lvx::reconstruction {

// For each view the footprint of the node's facets whose source it is (sources by facet `index`;
// a number that names no view is skipped), taken at level m = the nearest integer (halves down,
// at least 0) to log2 of `scale` times the mean pixel factor of those corners, grown by `margin`
// pixels. Views that colour no facet get an empty crop window. Corners behind the camera or not
// finite are left out; m is kept within the views' pyramid.
void prepareNodeViews(KVT::Views& views, const std::vector<std::int32_t>& sources,
                      const std::vector<KVT::TileFacet>& facets, int margin, double scale);

// The pixel centres inside the facet's projection; -1 when a corner projects outside the view's
// image or depth range.
int countFacetPixels(KVT::TileFacet facet, const KVT::View& view);

}  // namespace lvx::reconstruction
