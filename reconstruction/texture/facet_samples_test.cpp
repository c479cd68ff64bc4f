/*
 * Checks the facet sampling, the normalisation and the occlusion filter against numbers worked out
 * by hand. The geometric tests share a Scene: a camera with simple pixel coordinates plus the
 * tables that the visibility pass would otherwise fill, here set by hand. A test changes some
 * fields of the scene, calls sample() and compares the single resulting sample with a formula. The
 * tests of normalisation, dropping and gains need no geometry and write their samples straight
 * into a FacetViewSamples, where the position in the vector is the facet and the map key is the
 * view id.
 */
#include "reconstruction/texture/facet_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace KVT {
namespace {

TEST(FacetSamples, TrianglePixelCounts) {
  struct Case {
    std::array<double, 6> xy;
    int expected;
  };
  // Points on the border count. The first triangle holds (0,0), (1,0), (2,0), (0,1), (1,1) and
  // (0,2), hence 6; the one with legs of 20 pixels has rows of 21, 20, ... 1 points, hence 231,
  // the number that Scene relies on.
  const Case cases[] = {
      {{0, 0, 2, 0, 0, 2}, 6},
      {{0, 0, 0, 2, 2, 0}, 6},              // either orientation
      {{0, 0, 1, 1, 2, 2}, 0},              // no area
      {{0.5, 0.5, 1.5, 0.5, 0.5, 1.5}, 1},  // only (1, 1) lies on the hypotenuse
      {{0.1, 0.1, 0.9, 0.1, 0.1, 0.9}, 0},
      {{10, 10, 30, 10, 10, 30}, 231},
      {{0, 0, 4, 0, 4, 4}, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(countTrianglePixels(c.xy[0], c.xy[1], c.xy[2], c.xy[3], c.xy[4], c.xy[5]), c.expected)
        << c.xy[0] << "," << c.xy[1] << " " << c.xy[2] << "," << c.xy[3] << " " << c.xy[4] << ","
        << c.xy[5];
}

TEST(FacetSamples, HomogeneousColourNeedsNoBlackAndARatioOfAtMostOneAndAHalf) {
  struct Case {
    unsigned char low, high;  // the red values of the neighbourhood range from low to high
    bool expected;
  };
  // The limit itself is accepted: 150 / 100 is exactly 1.5, while 151 / 100 is above it. A zero
  // channel is refused whatever the ratio.
  const Case cases[] = {{100, 150, true}, {100, 151, false}, {0, 10, false}, {7, 7, true}};
  for (const Case& c : cases) {
    Image<RGB<unsigned char>> image(3, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) image(x, y) = {c.low, 80, 90};
    // The centre lies between the extremes (125 for 100 and 150), so a match with image(1, 1)
    // proves that the centre colour is returned, not the lowest, the highest or a mean.
    image(1, 1) = {static_cast<unsigned char>((c.low + c.high) / 2), 80, 90};
    image(2, 0).r = c.high;
    // A recognisable start value, to show that a refused neighbourhood leaves the output argument
    // untouched.
    RGB<unsigned char> colour{1, 2, 3};
    EXPECT_EQ(sampleHomogeneousColor(image, 1, 1, colour, 1.5), c.expected) << int(c.high);
    if (c.expected)
      EXPECT_EQ(colour, image(1, 1));
    else
      EXPECT_EQ(colour, (RGB<unsigned char>{1, 2, 3}));
  }
}

// A view looking down +z from the origin, f = 100: (x, y, 1) is at pixel (100 x, 100 y).
View frontView() {
  View view;
  view.id = 4;
  // The rectangle includes both ends, so 0 to 63 matches the 64 x 64 images of Scene.
  view.imageRectangle = Box2i(0, 0, 63, 63);
  view.nearDepth = 0.5;
  view.farDepth = 2;
  view.setProjection(KVT::Matrix_3::fromRows(100, 0, 0, 0, 100, 0, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

// Facet 0 covers the triangle of pixels (10, 10), (10, 30), (30, 10) (231 pixels), facing the
// camera; facet 1 is a tiny triangle near its centroid, `lift` in front of its plane.
struct Scene {
  View view = frontView();
  FacetTriangles triangles;
  Image<int> indices{64, 64};
  std::vector<int> seen, supported;
  std::set<int> excluded;
  Image<unsigned char> support{64, 64};
  View colourView;
  // Points into the other members of the same Scene, so a scene must be used where it was built:
  // the pointers of a copy would still lead to the original.
  ViewSampling in;

  explicit Scene(double lift = 0) {
    // This corner order makes the normal point to -z, towards the camera at the origin. Swapping
    // two corners turns the facet's back to the camera.
    triangles.push_back({Vec3{0.1, 0.1, 1}, Vec3{0.1, 0.3, 1}, Vec3{0.3, 0.1, 1}});
    const double z = 1 - lift;
    // All three coordinates scale with z, so the triangle projects to the same place, about pixel
    // (16, 16), whatever the lift; only its depth changes.
    triangles.push_back(
        {Vec3{0.16 * z, 0.16 * z, z}, Vec3{0.16 * z, 0.161 * z, z}, Vec3{0.161 * z, 0.16 * z, z}});
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) indices(x, y) = -1;
    // The same 231 pixels that countTrianglePixels expects for facet 0. Facet 1 owns none, so at
    // its centroid the index image names facet 0 as the visible one.
    for (int y = 10; y <= 30; ++y)
      for (int x = 10; x + y <= 40; ++x) indices(x, y) = 0;
    seen = {231, 0};
    supported = {231, 0};
    in.focal = 100;
    in.view = &view;
    in.width = in.height = 64;
    in.facetIndices = &indices;
    in.seenPixels = &seen;
    in.supportedPixels = &supported;
    in.excluded = &excluded;
    in.triangles = &triangles;
  }

  // Samples into a fresh table on each call, so a test can change the scene and sample again
  // without traces of the previous result. An empty optional means that the facet was left out for
  // this view.
  std::optional<FacetViewSample> sample(int facet) {
    FacetViewSamples s;
    s.samples.resize(triangles.size());
    sampleFacetsInView(facet, in, view.id, s);
    const auto& map = s.samples[static_cast<std::size_t>(facet)];
    if (map.empty()) return std::nullopt;
    EXPECT_EQ(map.begin()->first, view.id);
    return map.begin()->second;
  }
};

// common_type_t keeps the value out of template deduction: T comes from the image alone, so an int
// such as 255 or a braced colour converts to the pixel type instead of making the call ambiguous.
template <class T>
void fill(Image<T>& image, const std::common_type_t<T>& value) {
  std::fill(image.data(), image.data() + image.width() * image.height(), value);
}

// Valid only for the triangles of Scene, which lie in planes of constant z: their normal is along
// the axis, so the cosine is the z share of the ray from the origin to the centroid. For facet 0
// that is 1 / 1.0274 = 0.973.
double cosineOf(const std::array<Vec3, 3>& t) {
  const Vec3 c = (1.0 / 3) * (t[0] + t[1] + t[2]);
  return c[2] / norm(c);
}

TEST(FacetSamples, WeightFollowsTheShareOfExpectedPixelsSeen) {
  struct Case {
    int seen, supported;
    bool cloud;
    double factor;  // W as a multiple of seen / expected
  };
  // The share is seen / 231: 220 gives 0.95 and counts fully, 180 gives 0.78 and is cut to a
  // hundredth. The supported count matters only with a cloud, which is why 220 seen with 0
  // supported keeps factor 1 in the second case.
  const Case cases[] = {
      {231, 231, false, 1.0},  {220, 0, false, 1.0},  // 95 %: fully counted
      {180, 180, false, 0.01},                        // partly hidden
      {220, 100, true, 0.1},                          // seen but hardly supported
      {220, 220, true, 1.0},
  };
  for (const Case& c : cases) {
    Scene scene;
    scene.seen[0] = c.seen;
    scene.supported[0] = c.supported;
    if (c.cloud) {
      fill(scene.support, 255);
      scene.in.supportMask = &scene.support;
    }
    const auto s = scene.sample(0);
    ASSERT_TRUE(s) << c.seen;
    // Depth 1 along the axis: (f / d)^2 = 10^4; no sharpness and no cloud cube the cosine.
    double cosine = cosineOf(scene.triangles[0]);
    // For facet 0 the cube is about 0.922, so a fully seen facet without a cloud weighs about
    // 9220. The floor of 0.01 does not act here; the test with the facet's back reaches it.
    if (!c.cloud) cosine = std::max(cosine * cosine * cosine, 0.01);
    EXPECT_NEAR(s->weight, c.factor * c.seen / 231.0 * 1e4 * cosine, 1e-3 * s->weight) << c.seen;
  }
}

TEST(FacetSamples, FacetsWithoutPixelsOfTheirOwnCountNearTheSurfaceThatHidesThem) {
  // Facet 1 has no seen pixels and is judged by its distance to facet 0, which hides it. Lifts of
  // 0.03 and 0.05 lie on either side of the tolerance of 0.04.
  struct Case {
    double lift;
    bool maskedCentre;
    std::optional<float> weight;  // W before the distance and angle factors
  };
  // 4 d / f = 0.04 at depth 1.
  const Case cases[] = {{0.0, false, 0.1f},
                        {0.03, false, 0.1f},
                        {0.05, false, std::nullopt},
                        {0.0, true, std::nullopt}};
  for (const Case& c : cases) {
    Scene scene(c.lift);
    if (c.maskedCentre) {
      scene.view.maskImage = Image<unsigned char>(64, 64);
      fill(scene.view.maskImage, 255);
      // Pixel (16, 16) is where the centroid of facet 1 projects. One masked pixel there is enough
      // to leave the facet out, though the rest of the view is usable.
      scene.view.maskImage(16, 16) = 0;
    }
    const auto s = scene.sample(1);
    ASSERT_EQ(s.has_value(), c.weight.has_value()) << c.lift;
    if (!s) continue;
    const auto& t = scene.triangles[1];
    // The corners share one depth, 1 - lift, so any of them gives the distance. A lift of 0.03
    // raises the weight by 1 / 0.97^2, about 6 %.
    const double d = t[0][2];
    const double cosine = std::max(std::pow(cosineOf(t), 3.0), 0.01);
    EXPECT_NEAR(s->weight, *c.weight * 1e4 / (d * d) * cosine, 1e-3 * s->weight);
  }
}

TEST(FacetSamples, FacetsOutsideTheWindowOrExcludedGetNoSample) {
  Scene outside;
  outside.triangles[0][2] = Vec3{0.7, 0.1, 1};  // pixel x 70 > 63
  EXPECT_FALSE(outside.sample(0));
  Scene excluded;
  excluded.excluded.insert(0);
  EXPECT_FALSE(excluded.sample(0));
  Scene behind;  // the facet's back: a negative weight, normalised away later
  std::swap(behind.triangles[0][1], behind.triangles[0][2]);
  // With a cloud the cosine is neither cubed nor floored, so its negative sign reaches the weight.
  behind.in.supportMask = &behind.support;
  fill(behind.support, 255);
  const auto s = behind.sample(0);
  ASSERT_TRUE(s);
  EXPECT_LT(s->weight, 0);
  behind.in.supportMask = nullptr;  // cubed and floored without sharpness or cloud
  EXPECT_NEAR(behind.sample(0)->weight, 1e4 * 0.01, 1e-3);
}

TEST(FacetSamples, SharpnessAndColourComeFromTheFacetsPixels) {
  Scene scene;
  Image<float> sharpness(64, 64);
  fill(sharpness, 3);
  // The sum over the facet's pixels is divided by the supported count: 231 * 5 / 231 = 5. The
  // image holds 3 everywhere, so the two sources can be told apart.
  std::vector<float> sums = {231 * 5.0f, 0};
  scene.in.sharpness = &sharpness;
  scene.in.sharpnessSums = &sums;
  // Two halvings turn 64 pixels into 16, the quarter resolution at which colours are measured.
  scene.colourView = scene.view.downsampled(2);
  scene.colourView.colorImage = Image<RGB<unsigned char>>(16, 16);
  fill(scene.colourView.colorImage, {100, 120, 140});
  scene.in.colourView = &scene.colourView;
  auto s = scene.sample(0);
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->sharpness, 5);
  EXPECT_EQ(s->color, (RGB<unsigned char>{100, 120, 140}));
  // Sharpness uses the image at the centroid when no pixel is supported; a partly hidden facet
  // takes none; a dark neighbour leaves the colour out.
  scene.supported[0] = 0;
  EXPECT_FLOAT_EQ(scene.sample(0)->sharpness, 3);
  scene.seen[0] = scene.supported[0] = 100;
  EXPECT_FLOAT_EQ(scene.sample(0)->sharpness, 0);
  // The centroid, near pixel 16.7 at full size, falls at about 4 here, so this pixel is in the
  // neighbourhood that must be free of zero channels. The sample itself stays; only its colour is
  // missing.
  scene.colourView.colorImage(4, 4) = {0, 120, 140};
  EXPECT_EQ(scene.sample(0)->color, (RGB<unsigned char>{}));
}

TEST(FacetSamples, NormalisationScalesToTheStrongestAndDropsWeakSamples) {
  struct Case {
    std::vector<std::pair<float, float>> weightAndSharpness;
    bool colour, ignoreSharpness;
    std::vector<std::pair<int32_t, float>> expected;
  };
  // The ratio of sharpness to mean is kept within 0.5 to 2: 1 / 4 becomes 0.5 and 9 / 4 becomes 2.
  // A sharpness of 0 is left out of the mean and keeps its weight. In the second case the weights
  // become 0.67, 4 and 1, or 0.17, 1 and 0.25 after scaling; 0.17 is weak and, as colours are
  // needed, is zeroed rather than erased.
  const Case cases[] = {
      // Sharpness 1, 2 and 9 (mean 4) weigh by 0.5, 0.5 and 2.
      {{{1, 1}, {1, 2}, {1, 9}}, false, false, {{0, 0.25f}, {1, 0.25f}, {2, 1.0f}}},
      {{{1, 1}, {3, 2}, {1, 0}},
       true,
       false,
       {{0, 0.0f}, {1, 1.0f}, {2, 0.25f}}},  // mean sharpness 1.5
      {{{1, 1}, {1, 2}, {1, 9}}, false, true, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}},
      {{{0.008f, 0}, {1, 0}}, false, false, {{1, 1.0f}}},
      {{{0.5f, 0}, {1, 0}}, false, false, {{0, 0.5f}, {1, 1.0f}}},
      // No positive weight: every sample is weak.
      {{{0, 0}, {-2, 0}}, false, false, {}},
      {{{0, 0}, {-2, 0}}, true, false, {{0, 0.0f}, {1, 0.0f}}},
  };
  for (const Case& c : cases) {
    FacetViewSamples samples;
    samples.samples.resize(1);
    int32_t id = 0;
    for (const auto& [w, s] : c.weightAndSharpness) samples.samples[0][id++] = {w, {}, s};
    normalizeFacetSamples(0, c.colour, c.ignoreSharpness, samples);
    std::vector<std::pair<int32_t, float>> got;
    for (const auto& [v, s] : samples.samples[0]) got.push_back({v, s.weight});
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, c.expected[k].first);
      EXPECT_FLOAT_EQ(got[k].second, c.expected[k].second);
    }
  }
}

TEST(FacetSamples, AViewWhoseFootprintColourTheOthersContradictIsDropped) {
  using C = RGB<unsigned char>;
  const C wall{200, 180, 150}, leaves{70, 120, 40};
  struct Case {
    const char* what;
    std::vector<std::pair<float, C>> weightAndFootprint;  // views 0, 1, ...
    std::vector<int32_t> kept;
  };
  // The leaves often carry the largest weight, yet lose: each counted view has one vote. Two
  // agreeing views out of four are not more than half, so nothing is dropped there. In the last
  // case 14 against 6 is a large ratio but only 8 levels, which is tolerated.
  const Case cases[] = {
      {"one of four sees leaves", {{1, wall}, {2, leaves}, {1, wall}, {1, wall}}, {0, 2, 3}},
      {"one of three", {{1, wall}, {1, wall}, {3, leaves}}, {0, 1}},
      {"two views: no consensus", {{1, wall}, {2, leaves}}, {0, 1}},
      {"a weak or uncoloured view does not count",
       {{1, wall}, {2, leaves}, {0, wall}, {1, {}}},
       {0, 1, 2, 3}},
      {"no majority agrees", {{1, wall}, {1, wall}, {1, leaves}, {1, {60, 60, 200}}}, {0, 1, 2, 3}},
      {"a brighter view within half again",
       {{1, wall}, {1, wall}, {1, {250, 230, 190}}},
       {0, 1, 2}},
      {"dark facets differ on noise",
       {{1, {6, 6, 6}}, {1, {6, 6, 6}}, {1, {14, 2, 12}}},
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FacetViewSamples samples;
    samples.samples.resize(1);
    int32_t id = 0;
    for (const auto& [w, colour] : c.weightAndFootprint)
      samples.samples[0][id++] = {w, {}, 0, colour};
    // An empty map of gains means identity for each view, so the colours are compared as they
    // stand.
    dropOccludedSamples(0, {}, samples);
    std::vector<int32_t> kept;
    for (const auto& [v, s] : samples.samples[0]) kept.push_back(v);
    EXPECT_EQ(kept, c.kept);
  }
}

// A photo exposed darker than the others over the whole tile is brought back by its gains and
// keeps its samples; the one facet it sees through leaves still loses it.
TEST(FacetSamples, FootprintGainsKeepADarkerPhotoAndStillFindTheOccludedFacet) {
  using C = RGB<unsigned char>;
  Views views;
  for (int32_t id : {4, 7, 9}) {
    View view;
    view.id = id;
    views.insert(view);
  }
  FacetViewSamples samples;
  samples.samples.resize(60);
  // The colours vary from facet to facet, so a gain has to fit a whole range of values and not
  // just one.
  for (int f = 0; f < 60; ++f) {
    const C colour{static_cast<unsigned char>(80 + 2 * f), static_cast<unsigned char>(200 - f),
                   static_cast<unsigned char>(60 + f)};
    const C darker{static_cast<unsigned char>(colour.r * 0.6),
                   static_cast<unsigned char>(colour.g * 0.6),
                   static_cast<unsigned char>(colour.b * 0.55)};
    samples.samples[std::size_t(f)][4] = {1, {}, 0, colour};
    samples.samples[std::size_t(f)][7] = {1, {}, 0, colour};
    // Facet 30 alone has a colour that no gain of view 9 explains; one outlier in 60 must not
    // shift the gains beyond the tolerances below.
    samples.samples[std::size_t(f)][9] = {2, {}, 0, f == 30 ? C{230, 230, 40} : darker};
  }
  const auto gains = estimateFootprintGains(views, samples);
  ASSERT_EQ(gains.size(), 3u);
  EXPECT_NEAR(gains.at(4)[0], 1, 0.02);
  // Views 4 and 7 agree and so set the median; view 9 has to be raised by the inverse of its
  // darkening, 1.67 for red and 1.82 for blue.
  EXPECT_NEAR(gains.at(9)[0], 1 / 0.6, 0.05);
  EXPECT_NEAR(gains.at(9)[2], 1 / 0.55, 0.05);
  int dropped = 0;
  for (int f = 0; f < 60; ++f) {
    dropOccludedSamples(f, gains, samples);
    dropped += samples.samples[std::size_t(f)].count(9) == 0;
    EXPECT_EQ(samples.samples[std::size_t(f)].size(), f == 30 ? 2u : 3u) << f;
  }
  EXPECT_EQ(dropped, 1);
  // Without the gains the darker photo would disagree everywhere.
  samples.samples[0][9] = {2, {}, 0, C{48, 120, 33}};
  // For facet 0 the red values are 80 and 48, a ratio of 1.67, so without gains the darker view
  // counts as contradicting the other two.
  dropOccludedSamples(0, {}, samples);
  EXPECT_EQ(samples.samples[0].count(9), 0u);
}

}  // namespace
}  // namespace KVT
