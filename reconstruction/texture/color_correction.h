#pragma once

// Colour correction along the frontiers between source views: for every view a multiplicative
// RGB factor at the mesh vertices of the region it textures, so that both sides of a frontier
// meet at a common colour, the edges of the textured area and of the tile box meet the equalized
// facet colour, and the factors vary smoothly inside each region. The texture drawing multiplies
// each view's colours by the factors interpolated across the facet.

#include <cstdint>
#include <optional>
#include <vector>

#include "data/indexed_vector.h"
#include "data/views.h"
#include "geodesy/region.h"
#include "reconstruction/texture/export_mesh.h"
#include "reconstruction/texture/seam_correction.h"

namespace KVT {

// One record per view, keyed by view id; a vertex without a factor reads as (1, 1, 1).
using ColorCorrection = IndexedVector<ViewSeamCorrection>;

// Numbers the vertices (their `index`) and facets in list order, then computes the factors of
// every view from the samples and the source labels (view index per facet, views.size() for
// none). `region`, when given, is the tile box whose crossings anchor a region's colours to the
// equalized colours. Prints "Color correction : frontiers ... extension <one dot per view> OK".
ColorCorrection computeColorCorrection(const Views& views, ExportMeshPolyhedron& mesh,
                                       const FacetViewSamples& samples,
                                       const std::vector<std::int32_t>& labels,
                                       const Region* region);

}  // namespace KVT
