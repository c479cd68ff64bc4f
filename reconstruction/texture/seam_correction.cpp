/*
 * Measures per-channel gains that bring two views' colours of a facet together, or one view's
 * colour to the facet's own, and keeps a view's gains per mesh vertex. The two free functions
 * store nothing; they return false, leaving their outputs untouched, when a sample is unusable.
 * The member functions merge gains into the vertex maps, then drop or compress the unbalanced
 * ones.
 */
#include "reconstruction/texture/seam_correction.h"

#include <algorithm>
#include <cmath>

namespace KVT {
namespace {

std::array<double, 3> channels(const RGB<unsigned char>& c) {
  return {1.0 * c.r, 1.0 * c.g, 1.0 * c.b};
}

// The pointer aims into `samples`. Channels of at least 2 keep the callers' divisions by them
// finite.
const FacetViewSample* usableSample(int facet, int32_t view, const FacetViewSamples& samples) {
  if (facet < 0 || static_cast<std::size_t>(facet) >= samples.samples.size()) return nullptr;
  const auto& map = samples.samples[static_cast<std::size_t>(facet)];
  const auto it = map.find(view);
  if (it == map.end()) return nullptr;
  const RGB<unsigned char> c = it->second.color;
  return c.r >= 2 && c.g >= 2 && c.b >= 2 ? &it->second : nullptr;
}

ColorLaw lawOf(int32_t view, const FacetViewSamples& samples) {
  const auto it = samples.colorLaws.find(view);
  return it == samples.colorLaws.end() ? ColorLaw{} : it->second;
}

}  // namespace

// The count can outlive its gain, and correctionAt can insert a gain without a count; in both
// cases the new gain replaces instead of being averaged.
void ViewSeamCorrection::accumulate(uint32_t vertex, const ColorLaw& gain) {
  int& n = counts[vertex];
  const auto it = corrections.find(vertex);
  if (it == corrections.end() || n == 0) {
    corrections[vertex] = gain;
    n = 1;
    return;
  }
  // In logs: the n-th power of a gain would overflow long before n is large.
  for (int c = 0; c < 3; ++c)
    it->second[c] = std::exp((n * std::log(it->second[c]) + std::log(gain[c])) / (n + 1));
  ++n;
}

void ViewSeamCorrection::dropUnbalanced(double ratio) {
  for (auto it = corrections.begin(); it != corrections.end();) {
    const auto& g = it->second.gains;
    if (*std::max_element(g.begin(), g.end()) > ratio * *std::min_element(g.begin(), g.end()))
      it = corrections.erase(it);
    else
      ++it;
  }
}

void ViewSeamCorrection::limitSpread(double ratio) {
  for (auto& [vertex, law] : corrections) {
    auto& g = law.gains;
    const double m = *std::min_element(g.begin(), g.end());
    const double M = *std::max_element(g.begin(), g.end());
    // M > m * ratio also keeps log(M / m) from being zero for ratios of 1 or more.
    if (!(m > 2 && M > m * ratio)) continue;
    const double e = std::sqrt(M * m);
    const double t = std::log(ratio) / std::log(M / m);
    for (double& c : g) c = std::pow(c / e, t) * e;
  }
}

bool seamCorrection(int facet, int32_t a, int32_t b, const FacetViewSamples& samples, ColorLaw& ga,
                    ColorLaw& gb) {
  const FacetViewSample* sa = usableSample(facet, a, samples);
  const FacetViewSample* sb = usableSample(facet, b, samples);
  if (!sa || !sb) return false;
  const ColorLaw la = lawOf(a, samples), lb = lawOf(b, samples);
  const auto ca = channels(sa->color), cb = channels(sb->color);
  for (int c = 0; c < 3; ++c) {
    // Unclamped, ca * ga and cb * gb both equal sqrt(ca * la * cb * lb). With colours 10 and 100
    // and identity laws, s = 3.16 is cut to 2, giving 20 and 50.
    const double s = std::clamp(std::sqrt((cb[c] / ca[c]) * (lb[c] / la[c])), 0.5, 2.0);
    ga[c] = la[c] * s;
    gb[c] = lb[c] / s;
  }
  return true;
}

bool correctionTowardsFacetColor(int facet, int32_t v, const FacetViewSamples& samples,
                                 ColorLaw& g) {
  const FacetViewSample* s = usableSample(facet, v, samples);
  if (!s || static_cast<std::size_t>(facet) >= samples.facetColors.size()) return false;
  const RGB<unsigned char> target = samples.facetColors[static_cast<std::size_t>(facet)];
  // A wholly black facet colour counts as none.
  if (target.r == 0 && target.g == 0 && target.b == 0) return false;
  const auto t = channels(target), own = channels(s->color);
  for (int c = 0; c < 3; ++c) g[c] = t[c] / own[c];
  return true;
}

}  // namespace KVT
