/*
 * Checks the gains measured at a seam, their merging and limiting per vertex, and the storage of
 * records by view id, against results worked out by hand. The measuring tests share one facet, 0,
 * sampled from views 3 and 7.
 */
#include "reconstruction/texture/seam_correction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "data/indexed_vector.h"
#include "testing/capture.h"

namespace KVT {
namespace {

using Colour = RGB<unsigned char>;
using Gains = std::array<double, 3>;

void expectGains(const ColorLaw& law, const Gains& expected, double tolerance = 1e-9) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(law[c], expected[static_cast<std::size_t>(c)], tolerance);
}

// No colour laws or facet colours are set, so both views count as having the identity law until a
// test adds one.
FacetViewSamples twoViews(Colour a, Colour b) {
  FacetViewSamples samples;
  samples.samples.resize(1);
  samples.samples[0][3].color = a;
  samples.samples[0][7].color = b;
  return samples;
}

TEST(SeamCorrection, BothViewsMoveHalfWayWithinAFactorOfTwo) {
  struct Case {
    Colour a, b;
    Gains lawA;
    bool found;
    Gains ga, gb;
  };
  // In the first case s = sqrt(121 / 100) = 1.1 for red and sqrt(81 / 100) = 0.9 for green. The
  // next two reach the clamp, the third in opposite directions for red and green, as channels are
  // handled separately.
  const Case cases[] = {
      {{100, 100, 100}, {121, 81, 100}, {1, 1, 1}, true, {1.1, 0.9, 1.0}, {1 / 1.1, 1 / 0.9, 1.0}},
      {{10, 10, 10}, {100, 100, 100}, {1, 1, 1}, true, {2, 2, 2}, {0.5, 0.5, 0.5}},
      {{100, 10, 100}, {10, 100, 100}, {1, 1, 1}, true, {0.5, 2, 1}, {2, 0.5, 1}},
      // A law on a: s = sqrt(1 x 1 / 4) = 0.5, ga = 4 x 0.5, gb = 1 / 0.5.
      {{50, 50, 50}, {50, 50, 50}, {4, 4, 4}, true, {2, 2, 2}, {2, 2, 2}},
      {{100, 1, 100}, {100, 100, 100}, {1, 1, 1}, false, {}, {}},
      {{100, 100, 100}, {100, 100, 1}, {1, 1, 1}, false, {}, {}},
      {{2, 2, 2}, {2, 2, 2}, {1, 1, 1}, true, {1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    FacetViewSamples samples = twoViews(c.a, c.b);
    samples.colorLaws[3].gains = c.lawA;
    ColorLaw ga, gb;
    ASSERT_EQ(seamCorrection(0, 3, 7, samples, ga, gb), c.found);
    if (!c.found) continue;
    expectGains(ga, c.ga);
    expectGains(gb, c.gb);
  }
  // A missing sample or facet gives no measurement.
  FacetViewSamples samples = twoViews({100, 100, 100}, {100, 100, 100});
  ColorLaw ga, gb;
  // View 9 has no sample on facet 0, and facet 4 lies past the single entry.
  EXPECT_FALSE(seamCorrection(0, 3, 9, samples, ga, gb));
  EXPECT_FALSE(seamCorrection(4, 3, 7, samples, ga, gb));
}

TEST(SeamCorrection, TowardsTheFacetColour) {
  FacetViewSamples samples = twoViews({100, 50, 25}, {1, 50, 50});
  samples.facetColors = {{110, 60, 20}};
  ColorLaw g;
  ASSERT_TRUE(correctionTowardsFacetColor(0, 3, samples, g));
  // 110 / 100, 60 / 50 and 20 / 25, with no clamp or colour law involved.
  expectGains(g, {1.1, 1.2, 0.8});
  EXPECT_FALSE(correctionTowardsFacetColor(0, 7, samples, g));  // a channel below 2
  EXPECT_FALSE(correctionTowardsFacetColor(0, 5, samples, g));  // no sample
  samples.facetColors = {{0, 0, 0}};
  EXPECT_FALSE(correctionTowardsFacetColor(0, 3, samples, g));
}

TEST(SeamCorrection, GainsMergeByGeometricMean) {
  ViewSeamCorrection view;
  view.accumulate(5, {{2, 2, 2}});
  view.accumulate(5, {{8, 8, 8}});
  expectGains(view.corrections.at(5), {4, 4, 4});
  EXPECT_EQ(view.counts.at(5), 2);
  view.accumulate(5, {{4, 4, 1}});
  // The earlier mean weighs 2 and the new gain 1: the last channel is (4 x 4 x 1)^(1/3), about
  // 2.52.
  expectGains(view.corrections.at(5), {4, 4, std::cbrt(16.0)});
  EXPECT_EQ(view.counts.at(5), 3);
  // Many measurements of a large gain: a power of the running mean would overflow.
  for (int k = 0; k < 5000; ++k) view.accumulate(9, {{1e3, 1e-3, 1}});
  // The tolerance is wider because rounding builds up over 5000 passes through log and exp.
  expectGains(view.corrections.at(9), {1e3, 1e-3, 1}, 1e-6);
  expectGains(view.correctionAt(11), {1, 1, 1});
  EXPECT_EQ(view.corrections.count(11), 1u);
}

TEST(SeamCorrection, UnbalancedGainsAreDroppedOrLimited) {
  ViewSeamCorrection view;
  // A spread of 1.6 exceeds the ratio; the 1.5 of vertex 1 only equals it and stays.
  view.corrections[0].gains = {1.0, 1.6, 1.2};
  view.corrections[1].gains = {1.0, 1.5, 1.2};
  view.counts[0] = 3;
  view.dropUnbalanced(1.5);
  EXPECT_EQ(view.corrections.count(0), 0u);
  EXPECT_EQ(view.corrections.count(1), 1u);
  // The count stays behind when its gain is dropped; accumulate restarts at 1 for such a vertex.
  EXPECT_EQ(view.counts.at(0), 3);

  ViewSeamCorrection strong;
  // Left alone despite its spread of 2, since its smallest channel is not above 2. Vertex 2 is
  // strong enough, but its spread of 1.33 is within the ratio.
  strong.corrections[0].gains = {1.0, 2.0, 1.5};
  strong.corrections[1].gains = {3, 12, 6};
  strong.corrections[2].gains = {3, 4, 3.5};
  strong.limitSpread(1.5);
  expectGains(strong.corrections[0], {1.0, 2.0, 1.5});
  // The middle is sqrt(3 x 12) = 6, so the extremes become 6 / sqrt(1.5) and 6 x sqrt(1.5), and
  // the channel already at 6 does not move.
  expectGains(strong.corrections[1], {std::sqrt(24.0), std::sqrt(54.0), 6}, 1e-9);
  EXPECT_NEAR(strong.corrections[1][1] / strong.corrections[1][0], 1.5, 1e-12);
  expectGains(strong.corrections[2], {3, 4, 3.5});
}

TEST(SeamCorrection, OneRecordPerViewById) {
  IndexedVector<ViewSeamCorrection> views;
  ViewSeamCorrection record;
  record.id = 4;
  EXPECT_TRUE(views.insert(record));
  const auto printed = lvx::testing::capture([&] {
    EXPECT_FALSE(views.insert(record));
    record.id = -1;
    EXPECT_FALSE(views.insert(record));
  });
  EXPECT_EQ(printed.err,
            "Warning: An element was not inserted due to a duplicate ID\n"
            "Warning: An element was not inserted due to an invalid ID\n");
  // Entry 4 holds position 0, that of the one stored record; ids without a record hold -1, and the
  // refused inserts changed nothing.
  EXPECT_EQ(views.idTable(), (std::vector<int32_t>{-1, -1, -1, -1, 0}));
}

}  // namespace
}  // namespace KVT
