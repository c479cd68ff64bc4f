#pragma once

// Per-view colour laws and per-facet colours from the facet samples: the laws bring the views of
// a tile to one colour level, so that seams between facets textured from different photos show
// less.

#include <map>

#include "data/color_equalization.h"
#include "data/views.h"
#include "reconstruction/texture/facet_samples.h"

namespace KVT {

// The per-channel median of the facet's coloured samples (walked by ascending view id), each
// corrected by its view's law when `laws` is given (a view without one gets the identity, which is
// inserted). False, colour untouched, when no sample has a colour.
bool computeFacetColor(const std::map<int32_t, FacetViewSample>& facetSamples,
                       RGB<unsigned char>& colour, std::map<int32_t, ColorLaw>* laws);

// Feeds `estimator` (a local one when null) with the tile's measures when it holds none, takes
// the laws from `given` when there is one and it can tell them, else from the estimator, and sets
// the facet colours with those laws.
void estimateColorEqualization(FacetViewSamples& samples, const Views& views,
                               ColorEqualizationEstimator* estimator,
                               const ColorEqualizationEstimator* given);

}  // namespace KVT
