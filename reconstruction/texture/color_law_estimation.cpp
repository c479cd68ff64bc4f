/*
 * Brings the views to a common colour level by estimating per-view gains from facets seen in
 * several photos. An empty estimator is first fed with pair or ratio measures, chosen by its name,
 * even when a given estimator supplies the laws. The gains are then written to samples.colorLaws,
 * and the facet colours are computed last because they are medians of samples corrected by those
 * laws. The measures come from uncorrected samples, so they do not depend on laws already stored.
 */
#include "reconstruction/texture/color_law_estimation.h"

#include <ctime>
#include <iostream>
#include <vector>

#include "core/median.h"

namespace KVT {
namespace {

constexpr int kColorCorrectionVersion = 300;

// These flags last for the whole process, and the two error flags are separate so that a refused
// pair does not hide a refused ratio.
bool versionPrinted = false;
bool pairErrorPrinted = false;
bool ratioErrorPrinted = false;

double processSeconds() {
  // The inner division gives ticks per millisecond, so times are cut to whole milliseconds: at
  // 1,000,000 ticks per second, 1234567 ticks read 1.234.
  return static_cast<double>(std::clock() / (CLOCKS_PER_SEC / 1000)) / 1000.0;
}

bool isBlack(const RGB<unsigned char>& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

std::array<int, 3> channels(const RGB<unsigned char>& c) { return {c.r, c.g, c.b}; }

void reportRefusedMeasure(bool& printed) {
  if (printed) return;
  printed = true;
  std::cerr << "Error: cannot add measure to color equalization estimator" << std::endl;
}

void addPairMeasures(const FacetViewSamples& samples, ColorEqualizationEstimator& estimator) {
  auto usable = [](const RGB<unsigned char>& c) { return c.r >= 5 && c.g >= 5 && c.b >= 5; };
  for (const auto& facet : samples.samples)
    for (auto a = facet.begin(); a != facet.end(); ++a) {
      if (!usable(a->second.color)) continue;
      // Starting after a gives each pair once, with the smaller view id first.
      for (auto b = std::next(a); b != facet.end(); ++b)
        if (usable(b->second.color) &&
            !estimator.addPairMeasure(a->first, a->second.color, b->first, b->second.color))
          reportRefusedMeasure(pairErrorPrinted);
    }
}

// Per view, the median ratio of the facets' reference colours to the view's own colours.
void addRatioMeasures(const FacetViewSamples& samples, const Views& views,
                      ColorEqualizationEstimator& estimator) {
  std::vector<RGB<unsigned char>> reference(samples.samples.size());
  for (std::size_t f = 0; f < reference.size(); ++f)
    computeFacetColor(samples.samples[f], reference[f], nullptr);
  for (const View& view : views) {
    std::array<std::vector<double>, 3> ratios;
    for (std::size_t f = 0; f < reference.size(); ++f) {
      if (isBlack(reference[f])) continue;
      const auto it = samples.samples[f].find(view.id);
      if (it == samples.samples[f].end() || isBlack(it->second.color)) continue;
      const auto ref = channels(reference[f]), own = channels(it->second.color);
      // Channels are judged separately, so a facet may add a ratio to two channels and none to the
      // third; reference 75 against own 50 adds 1.5.
      for (int c = 0; c < 3; ++c)
        if (own[c] > 2 && ref[c] > 2) ratios[c].push_back(static_cast<double>(ref[c]) / own[c]);
    }
    if (ratios[0].empty() || ratios[1].empty() || ratios[2].empty()) continue;
    const std::array<double, 3> medians{median(ratios[0]), median(ratios[1]), median(ratios[2])};
    if (!estimator.addMeasure(view.id, medians, 3)) reportRefusedMeasure(ratioErrorPrinted);
  }
}

}  // namespace

bool computeFacetColor(const std::map<int32_t, FacetViewSample>& facetSamples,
                       RGB<unsigned char>& colour, std::map<int32_t, ColorLaw>* laws) {
  std::array<std::vector<int>, 3> values;
  for (const auto& [id, sample] : facetSamples) {
    if (isBlack(sample.color)) continue;
    const auto c = channels(sample.color);
    // The lookup inserts a default law for a view that has none, so the caller's map can grow
    // here.
    const ColorLaw law = laws ? (*laws)[id] : ColorLaw{};
    for (int k = 0; k < 3; ++k) {
      const double corrected = c[k] * law[k];
      // Limited before the cast, which drops the fraction: 101 * 1.5 gives 151 and 200 * 1.5 gives
      // 255.
      values[k].push_back(corrected >= 255 ? 255 : static_cast<int>(corrected));
    }
  }
  // Every coloured sample adds to all three lists, so testing one is enough.
  if (values[0].empty()) return false;
  colour.r = static_cast<unsigned char>(median(values[0]));
  colour.g = static_cast<unsigned char>(median(values[1]));
  colour.b = static_cast<unsigned char>(median(values[2]));
  return true;
}

void estimateColorEqualization(FacetViewSamples& samples, const Views& views,
                               ColorEqualizationEstimator* estimator,
                               const ColorEqualizationEstimator* given) {
  if (!versionPrinted) {
    versionPrinted = true;
    std::cout << "Color correction version: " << kColorCorrectionVersion << std::endl;
  }
  double start = processSeconds();
  LinearLawMeanEstimator local;
  ColorEqualizationEstimator& tile = estimator ? *estimator : local;
  if (tile.empty()) {
    const std::string name = tile.name();
    if (name == "LinearLawLeastSquaresEstimator")
      addPairMeasures(samples, tile);
    else if (name == "LinearLawMeanEstimator")
      addRatioMeasures(samples, views, tile);
    else
      std::cerr << "Warning: unimplemented color equalization: " << name << std::endl;
    std::cout << "Color correction equations: " << processSeconds() - start << "s" << std::endl;
  }

  start = processSeconds();
  if (given) {
    ColorEqualizationEstimator::Laws laws;
    if (given->estimate(laws)) {
      std::cout << "Given color correction estimation: " << processSeconds() - start << "s"
                << std::endl;
      // Given laws for ids outside `views` are ignored.
      for (const View& view : views) {
        const auto it = laws.find(view.id);
        if (it != laws.end()) samples.colorLaws[view.id].gains = it->second;
      }
    }
  } else {
    ColorEqualizationEstimator::Laws laws;
    // The map is handed over holding the gains already stored, and whatever the estimator leaves
    // in it is written back.
    for (const auto& [id, law] : samples.colorLaws) laws[id] = law.gains;
    tile.estimate(laws);
    for (const auto& [id, gains] : laws) samples.colorLaws[id].gains = gains;
    std::cout << "Self color correction estimation: " << processSeconds() - start << "s"
              << std::endl;
  }

  // Facets without a colour keep the value set here, so the list has one entry per facet.
  samples.facetColors.assign(samples.samples.size(), RGB<unsigned char>{});
  for (std::size_t f = 0; f < samples.samples.size(); ++f)
    computeFacetColor(samples.samples[f], samples.facetColors[f], &samples.colorLaws);
}

}  // namespace KVT
