#pragma once

// What every view sees of every facet of the tile mesh: a weight (how well and how large), a
// homogeneous colour and a sharpness. The visibility pass fills the table view by view; the
// source selection and the colour corrections read it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/image.h"
#include "core/matrix3.h"
#include "data/view.h"
#include "data/views.h"

namespace KVT {

// Per-channel gains (red, green, blue) applied to the colours of one view.
struct ColorLaw {
  std::array<double, 3> gains{1.0, 1.0, 1.0};

  double operator[](int c) const { return gains[static_cast<std::size_t>(c)]; }
  double& operator[](int c) { return gains[static_cast<std::size_t>(c)]; }
};

struct FacetViewSample {
  float weight = 0;
  RGB<unsigned char> color;  // (0, 0, 0): no colour measured
  float sharpness = 0;
  RGB<unsigned char> footprint{};  // mean colour over the facet's pixels; (0, 0, 0): none
};

struct FacetViewSamples {
  std::vector<std::map<int32_t, FacetViewSample>> samples;  // per facet, by view id
  std::vector<RGB<unsigned char>> facetColors;              // per facet, (0, 0, 0) for none
  std::map<int32_t, ColorLaw> colorLaws;                    // by view id; absent = identity
};

// The three corner positions of every facet, in facet order and corner order.
using FacetTriangles = std::vector<std::array<Vec3, 3>>;

// What the visibility pass prepared for one view. Optional parts are null when not in use.
struct ViewSampling {
  double focal = 0;  // the larger focal length, pixels
  Vec3 centre{0, 0, 0};
  const View* view = nullptr;  // projection, depth range; maskImage when the view is masked
  int width = 0, height = 0;
  const Image<int>* facetIndices = nullptr;  // -1 where no facet shows
  const std::vector<int>* seenPixels = nullptr;
  const std::vector<int>* supportedPixels = nullptr;
  const std::vector<float>* sharpnessSums = nullptr;  // null when sharpness is ignored
  const Image<float>* sharpness = nullptr;            // null when sharpness is ignored
  const std::set<int>* excluded = nullptr;
  const Image<unsigned char>* supportMask = nullptr;  // null without a visibility cloud
  const View* colourView = nullptr;  // a quarter of the resolution, colour loaded; or null
  // The same quarter-resolution colour view, for the footprint colours even without colour
  // correction, and per facet the sums of its colours over the facet's counted pixels; or null.
  const View* footprintView = nullptr;
  const std::vector<std::array<float, 3>>* footprintSums = nullptr;
  std::optional<Vec3> fixedDirection;
  const FacetTriangles* triangles = nullptr;
};

// The number of integer points inside or on the triangle; 0 for a degenerate one.
int countTrianglePixels(double x0, double y0, double x1, double y1, double x2, double y2);

// The centre colour when every channel of the 3x3 neighbourhood is non-zero and varies by at most
// `maxRatio` (max / min); (x, y) must have all eight neighbours inside the image.
bool sampleHomogeneousColor(const Image<RGB<unsigned char>>& image, int x, int y,
                            RGB<unsigned char>& colour, double maxRatio);

// Sets (or leaves out) the sample of `facet` for the view of `in`. Touches only that facet's map,
// so facets may be sampled in parallel.
void sampleFacetsInView(int facet, const ViewSampling& in, int32_t viewId,
                        FacetViewSamples& samples);

// Per view id, the per-channel gains that bring the footprint colours of the view to the median
// of the views of the same facets: the exposure and white balance of each photo.
std::map<int32_t, ColorLaw> estimateFootprintGains(const Views& views,
                                                   const FacetViewSamples& samples);

// Drops the samples of the facet whose footprint colour, after its view's gains, disagrees with
// the median of the facet's views: that view sees something before the facet that the mesh lacks.
// Keeps every sample unless at least three views have a footprint colour and more than half of
// them agree.
void dropOccludedSamples(int facet, const std::map<int32_t, ColorLaw>& gains,
                         FacetViewSamples& samples);

// Weighs the facet's samples by their relative sharpness, scales them to the strongest, and drops
// (or, when colours are still needed, zeroes) the weak ones.
void normalizeFacetSamples(int facet, bool colorCorrection, bool ignoreSharpness,
                           FacetViewSamples& samples);

}  // namespace KVT
