#include "at/features/guided_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "at/features/keypoint_set.h"
#include "core/affine3.h"

using namespace KVT;

namespace {

using KVT::operator*;
using KVT::Camera;
using KVT::KeypointSet;
using KVT::Vec2;
using KVT::Vec3;
using Matches = std::vector<KeypointMatch>;

Camera camera(int width, int height, double focal) {
  Camera c;
  c.id = 0;
  c.width = width;
  c.height = height;
  c.focalLength = focal;
  c.principalPoint = {width / 2.0, height / 2.0};
  return c;
}

// A descriptor of bytes all equal to `value`, with byte `k` changed to `other`.
std::vector<unsigned char> descriptor(unsigned char value, int k = 0, unsigned char other = 0) {
  std::vector<unsigned char> d(KVT::kDescriptorSize, value);
  if (other) d[k] = other;
  return d;
}

struct Key {
  Vec2 position;
  std::vector<unsigned char> descriptor;
};

// A set of one or more types, given type by type.
KeypointSet keypointSet(const std::vector<std::vector<Key>>& types) {
  KeypointSet set;
  set.typeOffsets.push_back(0);
  for (const auto& keys : types) {
    for (const Key& k : keys) {
      set.positions.push_back(k.position);
      set.descriptors.insert(set.descriptors.end(), k.descriptor.begin(), k.descriptor.end());
      set.orientations.push_back(0);
      set.colours.push_back({});
    }
    set.typeOffsets.push_back(static_cast<int32_t>(set.positions.size()));
  }
  return set;
}

// Rectified photos: the epipolar line of (x, y) is the row y, the epipole lies at infinity along
// the rows.
const KVT::Matrix_3 kRowsF = KVT::Matrix_3::fromRows(0, 0, 0, 0, 0, -1, 0, 1, 0);
const Vec3 kRowsEpipole{1, 0, 0};
const Camera kCamera = camera(100, 80, 100);

Matches match(const KeypointSet& a, const KeypointSet& b, double threshold, double ratio,
              const KVT::Matrix_3& F = kRowsF, const Vec3& e = kRowsEpipole,
              const Camera& c1 = kCamera, const Camera& c2 = kCamera) {
  Matches out = {{999, 999}};  // appended to
  KVT::matchKeypointsGuided(c1, c2, a, b, F, e, threshold, out, ratio);
  out.erase(out.begin());
  return out;
}

TEST(BorderIndex, ClockwiseFromTheTopLeftCorner) {
  // A 5 x 4 image has 14 border pixels.
  struct Case {
    int x, y;
    long long index;
  };
  for (const Case c : {Case{0, 0, 0}, Case{4, 0, 4}, Case{4, 1, 5}, Case{4, 3, 7}, Case{3, 3, 8},
                       Case{0, 3, 11}, Case{0, 2, 12}, Case{0, 1, 13}})
    EXPECT_EQ(KVT::borderIndex(c.x, c.y, 5, 4), c.index) << c.x << "," << c.y;
}

TEST(MatchKeypointsGuided, ComparesOnlyKeypointsNearTheEpipolarLine) {
  // Photo 1: rows 10, 30, 50. Photo 2: the same descriptors 1 to 2 rows away, plus a copy of
  // the first one far from its row.
  const KeypointSet a = keypointSet(
      {{{{20, 10}, descriptor(10)}, {{40, 30}, descriptor(60)}, {{60, 50}, descriptor(120)}}});
  const KeypointSet b = keypointSet({{{{70, 60}, descriptor(10)},
                                      {{5, 52}, descriptor(121)},
                                      {{90, 11}, descriptor(11)},
                                      {{50, 31}, descriptor(60)}}});
  EXPECT_EQ(match(a, b, 3, 0.8), (Matches{{0, 2}, {1, 3}, {2, 1}}));
  // With a band of one pixel the keypoint two rows away is not seen.
  EXPECT_EQ(match(a, b, 1, 0.8), (Matches{{0, 2}, {1, 3}}));
  // A wide band sees the exact copy at row 60 first for keypoint 0.
  EXPECT_EQ(match(a, b, 60, 0.99), (Matches{{0, 0}, {1, 3}, {2, 1}}));
}

TEST(MatchKeypointsGuided, RatioTestAndTies) {
  const KeypointSet a = keypointSet({{{{20, 10}, descriptor(10)}}});
  // One candidate only: the second best stays the largest float and the match passes.
  EXPECT_EQ(match(a, keypointSet({{{{70, 10}, descriptor(30)}}}), 2, 0.1), (Matches{{0, 0}}));
  // Two candidates at the same distance: the first compared stays best.
  const KeypointSet twins = keypointSet({{{{70, 10}, descriptor(12)}, {{30, 11}, descriptor(8)}}});
  EXPECT_EQ(match(a, twins, 2, 0.99), Matches{});
  EXPECT_EQ(match(a, twins, 2, 1.0), (Matches{{0, 0}}));
  // Ratio on distances: 10 against 20 (squared 100 against 400) passes at 0.5, not below.
  const KeypointSet near =
      keypointSet({{{{70, 10}, descriptor(10, 3, 20)}, {{30, 11}, descriptor(10, 3, 30)}}});
  EXPECT_EQ(match(a, near, 2, 0.5), (Matches{{0, 0}}));
  EXPECT_EQ(match(a, near, 2, 0.49), Matches{});
}

TEST(MatchKeypointsGuided, OnlyTypesPresentInBothSets) {
  const KeypointSet a = keypointSet({{{{20, 10}, descriptor(10)}}, {{{20, 30}, descriptor(90)}}});
  const KeypointSet b = keypointSet({{{{70, 10}, descriptor(10)}, {{70, 30}, descriptor(90)}}});
  // Type 1 of photo 1 finds nothing: photo 2 has no type 1, and type 0 keypoints are not its own.
  EXPECT_EQ(match(a, b, 2, 0.8), (Matches{{0, 0}}));
  EXPECT_EQ(match(b, a, 2, 0.8), (Matches{{0, 0}}));
  EXPECT_EQ(match(a, KeypointSet(), 2, 0.8), Matches{});
}

TEST(MatchKeypointsGuided, BandWrapsPastTheTopLeftCorner) {
  // Row 0 is bucket 0 (top-left corner) and row 1 the last bucket of the left column: a band
  // around row 1 runs from the last buckets over the corner to bucket 0.
  const KeypointSet a = keypointSet({{{{20, 0.2}, descriptor(10)}, {{40, 1}, descriptor(50)}}});
  const KeypointSet b = keypointSet({{{{70, 1}, descriptor(11)}, {{60, 0.8}, descriptor(49)}}});
  EXPECT_EQ(match(a, b, 2, 0.8), (Matches{{0, 0}, {1, 1}}));
}

TEST(MatchKeypointsGuided, ThresholdZeroSearchesTheKeypointsOwnLineOnly) {
  const KeypointSet a =
      keypointSet({{{{20, 30.2}, descriptor(10, 5, 40)}, {{40, 31}, descriptor(10)}}});
  const KeypointSet b = keypointSet({{{{70, 30.4}, descriptor(10)}}});
  EXPECT_EQ(match(a, b, 0, 0.8), (Matches{{0, 0}}));
  EXPECT_EQ(match(a, b, 2, 0.8), (Matches{{0, 0}, {1, 0}}));
}

TEST(MatchKeypointsGuided, UndefinedRelationsGiveNothing) {
  const KeypointSet a = keypointSet({{{{20, 10}, descriptor(10)}}});
  const KeypointSet b = keypointSet({{{{70, 10}, descriptor(10)}}});
  const double nan = std::nan("");
  KVT::Matrix_3 broken = kRowsF;
  broken(1, 2) = nan;
  EXPECT_EQ(match(a, b, 2, 0.8, broken), Matches{});
  EXPECT_EQ(match(a, b, 2, 0.8, kRowsF, {nan, 0, 1}), Matches{});
  EXPECT_EQ(match(a, b, 2, 0.8, KVT::Matrix_3()), Matches{});  // every line undefined
  EXPECT_EQ(match(a, b, nan, 0.8), Matches{});
  EXPECT_EQ(match(a, b, 2, 0.8, kRowsF, kRowsEpipole, kCamera, camera(0, 0, 100)), Matches{});
}

// Two cameras with distortion around a cloud of points; F and the epipole from the projections.
struct Scene {
  Camera c1 = camera(640, 480, 500), c2 = camera(640, 480, 520);
  KVT::Affine_3 P1, P2;
  KVT::Matrix_3 F;
  Vec3 e;
  KeypointSet a, b;
  std::vector<std::pair<uint32_t, uint32_t>> truth;
};

Vec2 observe(const Camera& c, const KVT::Affine_3& P, const Vec3& X) {
  const Vec3 h = P.apply(X);
  // P holds K: back to normalised coordinates, distort, back to pixels.
  const Vec2 ideal{h[0] / h[2], h[1] / h[2]};
  return c.normalizedToPixel(c.distortNormalized(c.pixelToNormalized(ideal)));
}

Scene makeScene(const Vec3& secondCentre) {
  Scene s;
  s.c1.distortion.K1 = -0.25;
  s.c2.distortion.K1 = -0.2;
  s.c2.directDistortion = false;
  const double a = 0.1;
  const KVT::Matrix_3 R2 =
      KVT::Matrix_3::fromRows(std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a));
  s.P1 = s.c1.calibrationMatrix() * KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0});
  s.P2 = s.c2.calibrationMatrix() * KVT::Affine_3(R2, -1.0 * (R2 * secondCentre));
  s.e = s.P2.apply({0, 0, 0});  // the first centre seen by the second camera
  const KVT::Matrix_3 ex =
      KVT::Matrix_3::fromRows(0, -s.e[2], s.e[1], s.e[2], 0, -s.e[0], -s.e[1], s.e[0], 0);
  s.F = ex * (s.P2.matrix * *s.P1.matrix.inverse());
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<Key> keys1, keys2;
  for (int n = 0; n < 300; ++n) {
    const Vec3 X{4 * u(random), 3 * u(random), 10 + 3 * u(random)};
    const Vec2 p1 = observe(s.c1, s.P1, X), p2 = observe(s.c2, s.P2, X);
    if (s.P2.applyRow(2, X) <= 0) continue;
    const auto inside = [](const Vec2& p) {
      return p[0] > 1 && p[1] > 1 && p[0] < 638 && p[1] < 478;
    };
    if (!inside(p1) || !inside(p2)) continue;
    std::vector<unsigned char> d(KVT::kDescriptorSize);
    for (auto& v : d) v = static_cast<unsigned char>(byte(random));
    std::vector<unsigned char> noisy = d;
    for (int k = 0; k < 10; ++k) noisy[k * 7] = static_cast<unsigned char>(noisy[k * 7] ^ 3);
    s.truth.emplace_back(keys1.size(), keys2.size());
    keys1.push_back({p1, d});
    keys2.push_back({p2, noisy});
  }
  s.a = keypointSet({keys1});
  s.b = keypointSet({keys2});
  return s;
}

TEST(MatchKeypointsGuided, FindsTheTrueMatchesThroughLensDistortion) {
  // Sideways (epipole far outside) and forward (epipole inside the second photo) motion.
  for (const Vec3& centre : {Vec3{1, 0.1, 0}, Vec3{0.2, 0.1, 3}}) {
    const Scene s = makeScene(centre);
    ASSERT_GT(s.truth.size(), 100u);
    const Matches found = match(s.a, s.b, 2, 0.8, s.F, s.e, s.c1, s.c2);
    Matches expected;
    for (const auto& [i, j] : s.truth) expected.push_back({i, j});
    EXPECT_EQ(found, expected);
    // A negated relation and epipole are the same relation.
    EXPECT_EQ(match(s.a, s.b, 2, 0.8, s.F * -1.0, -1.0 * s.e, s.c1, s.c2), expected);
  }
  // Without undistortion the lines miss: sideways, the radial displacements cross the epipolar
  // lines and a band of 2 pixels loses many matches.
  const Scene s = makeScene({1, 0.1, 0});
  Camera plain1 = s.c1, plain2 = s.c2;
  plain1.distortion = {};
  plain2.distortion = {};
  EXPECT_LT(match(s.a, s.b, 2, 0.8, s.F, s.e, plain1, plain2).size(), s.truth.size() * 3 / 4);
}

}  // namespace
