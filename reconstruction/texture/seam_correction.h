#pragma once

// Colour gains at texture seams: where two facets textured from different views meet, both views
// are moved half-way (in ratio) towards each other; the gains of one view are kept per mesh
// vertex, merged by geometric mean and kept from unbalancing the colours.

#include <cstdint>
#include <map>

#include "reconstruction/texture/facet_samples.h"

namespace KVT {

struct ViewSeamCorrection {
  std::map<uint32_t, ColorLaw> corrections;  // by mesh vertex
  std::map<uint32_t, int> counts;            // measurements merged per vertex
  int32_t id = -1;                           // the view's id (IndexedVector key)

  // Merges `gain` into the vertex's geometric mean.
  void accumulate(uint32_t vertex, const ColorLaw& gain);
  // The vertex's gain; the identity is inserted when it has none.
  ColorLaw& correctionAt(uint32_t vertex) { return corrections[vertex]; }
  // Removes the gains whose largest channel exceeds `ratio` times the smallest.
  void dropUnbalanced(double ratio);
  // Compresses strong (smallest channel above 2) unbalanced gains to exactly `ratio` between
  // their extreme channels, keeping their geometric middle.
  void limitSpread(double ratio);
};

// The gains that meet half-way between views a and b on the facet; false when either sample is
// missing or has a channel below 2.
bool seamCorrection(int facet, int32_t a, int32_t b, const FacetViewSamples& samples, ColorLaw& ga,
                    ColorLaw& gb);

// The gain that turns view v's colour of the facet into the facet's equalized colour; false
// without a usable sample or facet colour.
bool correctionTowardsFacetColor(int facet, int32_t v, const FacetViewSamples& samples,
                                 ColorLaw& g);

}  // namespace KVT
