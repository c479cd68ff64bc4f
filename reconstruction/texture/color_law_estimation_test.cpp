/*
 * Checks the facet medians and the estimation of per-view gains, both with real mean estimators
 * and with a stub that records what it is fed. Synthetic photos scaled by known gains show whether
 * the laws undo them, and small hand-made facets cover dark channels, given laws and empty input.
 * Console output is captured because it tells whether the measures were built. The
 * once-per-process messages tie the tests together: the refusal test needs that no earlier test in
 * the same run had a measure refused.
 */
#include "reconstruction/texture/color_law_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "testing/capture.h"

namespace KVT {
namespace {

using Colour = RGB<unsigned char>;

Views viewsWithIds(std::initializer_list<int32_t> ids) {
  Views views;
  for (int32_t id : ids) {
    View v;
    v.id = id;
    views.insert(v);
  }
  return views;
}

TEST(ColorLawEstimation, FacetColourIsThePerChannelMedianOfCorrectedSamples) {
  struct Case {
    std::vector<Colour> colours;  // views 0, 1, ...
    double gain;                  // the law of view 0 (all channels)
    bool found;
    Colour expected;
  };
  // In the first case 10 and 13 have the middle 11.5, cut to 11. In the second, view 1 has no law
  // and keeps 255 and 151. In the last, black view 0 is left out and the result mixes views: red
  // 22 and green 31 come from view 2, blue 40 from view 1.
  const Case cases[] = {
      {{{10, 10, 10}, {13, 13, 13}}, 1.0, true, {11, 11, 11}},
      {{{200, 101, 0}, {255, 151, 0}}, 1.5, true, {255, 151, 0}},  // 255 limit, 151.5 truncated
      {{{0, 0, 0}, {0, 0, 0}}, 1.0, false, {7, 7, 7}},             // black is no colour
      {{{0, 0, 0}, {20, 30, 40}, {22, 31, 38}, {90, 90, 90}}, 1.0, true, {22, 31, 40}},
  };
  for (const Case& c : cases) {
    std::map<int32_t, FacetViewSample> facet;
    for (std::size_t k = 0; k < c.colours.size(); ++k)
      facet[static_cast<int32_t>(k)].color = c.colours[k];
    std::map<int32_t, ColorLaw> laws;
    laws[0].gains = {c.gain, c.gain, c.gain};
    // A colour that none of the samples holds, so an untouched result can be told apart.
    Colour colour{7, 7, 7};
    EXPECT_EQ(computeFacetColor(facet, colour, &laws), c.found);
    EXPECT_EQ(colour, c.expected);
  }
}

// Facets of random colours seen by every view, each view's photo scaled by its gain.
FacetViewSamples samplesUnderGains(const std::vector<std::array<double, 3>>& gains, int facets) {
  std::mt19937 random(7);
  // With the gains of the first test that uses this, values stay between 21 and 208, clear of both
  // the dark thresholds and the limit of 255.
  std::uniform_int_distribution<int> value(30, 160);
  FacetViewSamples samples;
  samples.samples.resize(static_cast<std::size_t>(facets));
  for (auto& facet : samples.samples) {
    const double base[3] = {1.0 * value(random), 1.0 * value(random), 1.0 * value(random)};
    for (std::size_t v = 0; v < gains.size(); ++v) {
      auto channel = [&](int c) {
        return static_cast<unsigned char>(std::min(255.0, std::round(base[c] * gains[v][c])));
      };
      facet[static_cast<int32_t>(v)].color = {channel(0), channel(1), channel(2)};
    }
  }
  return samples;
}

TEST(ColorLawEstimation, LawsUndoKnownPerViewGains) {
  const std::vector<std::array<double, 3>> gains = {
      {1.0, 1.0, 1.0}, {1.3, 1.1, 0.9}, {0.8, 0.85, 1.2}, {1.15, 0.7, 1.05}};
  FacetViewSamples samples = samplesUnderGains(gains, 400);
  LinearLawMeanEstimator estimator;
  const auto printed = lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 1, 2, 3}), &estimator, nullptr);
  });
  EXPECT_NE(printed.out.find("Color correction equations: "), std::string::npos);
  EXPECT_NE(printed.out.find("Self color correction estimation: "), std::string::npos);
  EXPECT_EQ(estimator.entries().size(), 4u);
  for (int c = 0; c < 3; ++c) {
    double sum = 0, sum2 = 0;
    for (int v = 0; v < 4; ++v) {
      // Gains can be recovered up to a common factor, so the test asks that law times gain agree
      // between views rather than equal 1; rounding to whole colours leaves a small spread.
      const double product = samples.colorLaws.at(v)[c] * gains[static_cast<std::size_t>(v)][c];
      sum += product, sum2 += product * product;
    }
    // The maximum guards the square root against a variance that rounding makes slightly negative.
    const double mean = sum / 4, deviation = std::sqrt(std::max(0.0, sum2 / 4 - mean * mean));
    EXPECT_LT(deviation / mean, 0.02) << "channel " << c;
  }
  // Facet colours are the equalized ones: the views agree after their laws.
  ASSERT_EQ(samples.facetColors.size(), 400u);
  const Colour first = samples.samples[0].at(0).color, equalized = samples.facetColors[0];
  EXPECT_NEAR(equalized.r, first.r * samples.colorLaws.at(0)[0], 3);

  // A stored (non-empty) estimator is not fed again and gives the same laws.
  const auto laws = samples.colorLaws;
  const auto entries = estimator.entries();
  // Cleared so that the second estimate starts from the same empty laws as the first.
  samples.colorLaws.clear();
  const auto again = lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 1, 2, 3}), &estimator, nullptr);
  });
  EXPECT_EQ(again.out.find("Color correction equations"), std::string::npos);
  EXPECT_EQ(estimator.entries().size(), entries.size());
  for (int v = 0; v < 4; ++v)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(samples.colorLaws.at(v)[c], laws.at(v)[c]);
}

TEST(ColorLawEstimation, DarkChannelsGiveNoMeasure) {
  // View 1 sees every facet with a blue of 2: only two channels give ratios, so no measure.
  FacetViewSamples samples;
  samples.samples.resize(3);
  // The reference is {75, 75, 51}, so view 0 gives ratios 0.75, 0.75 and 0.51, while view 1 gives
  // 1.5 twice and none for blue because 2 is not above 2.
  for (auto& facet : samples.samples) {
    facet[0].color = {100, 100, 100};
    facet[1].color = {50, 50, 2};
  }
  LinearLawMeanEstimator estimator;
  lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 1}), &estimator, nullptr);
  });
  EXPECT_EQ(estimator.entries().count(1), 0u);
  EXPECT_EQ(estimator.entries().count(0), 1u);
}

TEST(ColorLawEstimation, GivenLawsApplyWhileTheTileEstimatorIsStillFed) {
  const std::vector<std::array<double, 3>> gains = {{1, 1, 1}, {2, 2, 2}};
  FacetViewSamples samples = samplesUnderGains(gains, 50);
  LinearLawMeanEstimator given, tile;
  ASSERT_TRUE(given.addMeasure(1, {0.25, 0.5, 4}, 3));
  const auto printed = lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 1, 2}), &tile, &given);
  });
  EXPECT_NE(printed.out.find("Given color correction estimation: "), std::string::npos);
  // View 2 is in the list but has no samples, so it adds no measure and, lacking a given law too,
  // gets no entry in colorLaws.
  EXPECT_EQ(tile.entries().size(), 2u);
  EXPECT_NEAR(samples.colorLaws.at(1)[0], 0.25, 1e-9);
  EXPECT_NEAR(samples.colorLaws.at(1)[2], 4, 1e-9);
  // View 0 has no given law: the identity, inserted by the facet colours.
  EXPECT_DOUBLE_EQ(samples.colorLaws.at(0)[1], 1.0);
  EXPECT_EQ(samples.colorLaws.count(2), 0u);
}

// Poses as an estimator of the kind set in the test and refuses all measures. As the refused
// measures are not stored, it stays empty and is fed again on each call.
struct NamedEstimator : LinearLawMeanEstimator {
  std::string kind;
  std::vector<std::array<int32_t, 2>> pairs;
  std::string name() const override { return kind; }
  bool addPairMeasure(const int32_t& a, const RGB<unsigned char>&, const int32_t& b,
                      const RGB<unsigned char>&) override {
    pairs.push_back({a, b});
    return false;
  }
  bool addMeasure(const int32_t&, const std::array<double, 3>&, int32_t) override { return false; }
};

TEST(ColorLawEstimation, EstimatorsAreFedByTheirKindAndRefusalsReportedOnce) {
  FacetViewSamples samples;
  samples.samples.resize(2);
  for (auto& facet : samples.samples) {
    facet[0].color = {100, 100, 100};
    facet[3].color = {50, 4, 50};  // below 5: no pair
    facet[5].color = {60, 60, 60};
    facet[8].color = {70, 70, 70};
  }
  NamedEstimator pairs;
  pairs.kind = "LinearLawLeastSquaresEstimator";
  auto printed = lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 3, 5, 8}), &pairs, nullptr);
  });
  const std::vector<std::array<int32_t, 2>> expected = {{0, 5}, {0, 8}, {5, 8},
                                                        {0, 5}, {0, 8}, {5, 8}};
  EXPECT_EQ(pairs.pairs, expected);
  const std::string error = "Error: cannot add measure to color equalization estimator\n";
  EXPECT_EQ(printed.err, error);
  printed = lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 3, 5, 8}), &pairs, nullptr);
  });
  EXPECT_EQ(printed.err, "");  // once per process

  NamedEstimator ratios;
  ratios.kind = "LinearLawMeanEstimator";
  printed = lvx::testing::capture([&] {
    estimateColorEqualization(samples, viewsWithIds({0, 3, 5, 8}), &ratios, nullptr);
  });
  EXPECT_EQ(printed.err, error);  // its own once-flag

  NamedEstimator other;
  other.kind = "Strange";
  // This warning has no once-flag, so both calls print it.
  for (int k = 0; k < 2; ++k) {
    printed = lvx::testing::capture([&] {
      estimateColorEqualization(samples, viewsWithIds({0, 3}), &other, nullptr);
    });
    EXPECT_EQ(printed.err, "Warning: unimplemented color equalization: Strange\n");
  }
  // Nothing was measured, so the law is the identity inserted while the facet colours were
  // computed.
  EXPECT_DOUBLE_EQ(samples.colorLaws.at(0)[0], 1.0);
}

TEST(ColorLawEstimation, EmptySamplesGiveNoColours) {
  FacetViewSamples samples;
  // With a null estimator the call works on its own local one; view 0 has no sample, so no law is
  // inserted.
  lvx::testing::capture(
      [&] { estimateColorEqualization(samples, viewsWithIds({0}), nullptr, nullptr); });
  EXPECT_TRUE(samples.facetColors.empty());
  EXPECT_TRUE(samples.colorLaws.empty());
}

}  // namespace
}  // namespace KVT
