#pragma once

// Which facets every view really sees, how large, how sharp and in what colour: the facet
// indices of the whole mesh are rendered with a depth test into each view's window, counted per
// facet and turned into facet samples; colour laws and facet colours follow after the last view.

#include <optional>
#include <vector>

#include "data/color_equalization.h"
#include "data/tile_polyhedron.h"
#include "data/tracks.h"
#include "data/views.h"
#include "reconstruction/texture/facet_samples.h"

namespace KVT {

struct MeshVisibilityOptions {
  int supportRadius = 8;  // pixels around the visibility cloud's points that count as supported
  bool colorCorrection = true;
  ColorEqualizationEstimator* estimator = nullptr;    // the tile's; a local one when null
  const ColorEqualizationEstimator* given = nullptr;  // laws shared by several tiles
  bool ignoreSharpness = false;
  int borderMargin = 8;  // pixels along the window's edges that never count
  std::optional<Vec3> fixedDirection;

  // Throws std::invalid_argument for a negative radius or margin.
  void check() const;
};

// Fills `samples` (one map per facet, facets in the order given) on the current GPU context.
// True at once, with empty maps, for no view or no facet. False when a shader or program fails,
// or when a view's photo cannot be read (its path on the error stream). A mask that cannot be
// read leaves its view unmasked after a warning.
bool computeMeshVisibility(const Views& views, const std::vector<TileFacet>& facets,
                           const Tracks& points, const MeshVisibilityOptions& options,
                           FacetViewSamples& samples);

}  // namespace KVT
