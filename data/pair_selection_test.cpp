#include "data/pair_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "data/view_testing.h"
#include "testing/datasets.h"

namespace KVT {
namespace {

using PairSet = std::set<std::pair<int32_t, int32_t>>;
constexpr double kDegree = M_PI / 180;

// A view at `centre` looking towards `target` (the optical axis is the third row of R).
View lookingAt(int32_t id, const Vec3& centre, const Vec3& target) {
  Vec3 z = target - centre;
  z = (1 / norm(z)) * z;
  Vec3 up{0, 0, 1};
  if (std::abs(dot(up, z)) > 0.9) up = {0, 1, 0};
  Vec3 x = cross(up, z);
  x = (1 / norm(x)) * x;
  const Vec3 y = cross(z, x);
  const KVT::Matrix_3 r =
      KVT::Matrix_3::fromRows(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  return lvx::testing::viewAt(id, centre, r, 100);
}

// Two views seeing the origin under the given angle, 10 units away.
double weightAtAngle(double degrees) {
  const double a = degrees * kDegree;
  const View v1 = lookingAt(1, {0, 0, -10}, {0, 0, 0});
  const View v2 = lookingAt(2, {10 * std::sin(a), 0, -10 * std::cos(a)}, {0, 0, 0});
  return triangulationWeight({0, 0, 0}, v1, v2);
}

TEST(TriangulationWeight, FollowsTheTabulatedCurve) {
  struct Case {
    double degrees, expected, tolerance;
  } cases[] = {
      {0, 0, 0},        {1, 0, 0},        {10, 0.61, 0.01}, {20, 0.96, 0.01}, {30, 0.96, 0.01},
      {45, 0.55, 0.01}, {60, 0.19, 0.01}, {90.5, 0, 0},     {120, 0, 0},      {180, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(weightAtAngle(c.degrees), c.expected, c.tolerance) << c.degrees;
  // cos^2(24.7 degrees) rounds to 0.825, one step below the peak at 0.826.
  const double nearPeak = weightAtAngle(24.7);
  EXPECT_LT(nearPeak, 1);
  EXPECT_GT(nearPeak, 0.9999);
  EXPECT_EQ(weightAtAngle(24.65), 1);  // k = 826
  // Just short of 90 degrees the smallest entry of the table applies.
  EXPECT_NEAR(weightAtAngle(89.9), 1 / 1024.0 / 0.2626, 2e-4);
}

TEST(PairScores, IndexingIsSymmetric) {
  PairScores s(4);
  EXPECT_EQ(s.values().size(), 10u);
  EXPECT_EQ(PairScores::index(1, 3), 1 + 3 * 4 / 2);
  s(3, 1) = 2.5;
  EXPECT_EQ(s(1, 3), 2.5);
}

TEST(PairScores, FromTracksGiveOneToTheBestPair) {
  Views views;
  views.insert(lookingAt(4, {0, 0, -10}, {0, 0, 0}));
  views.insert(lookingAt(2, {10 * std::sin(25 * kDegree), 0, -10 * std::cos(25 * kDegree)}, {}));
  views.insert(lookingAt(8, {10 * std::sin(60 * kDegree), 0, -10 * std::cos(60 * kDegree)}, {}));
  Tracks tracks;
  Track t;
  t.visibility = {4, 2, 8};
  tracks.push_back(t);
  t.visibility = {8};  // a single view contributes nothing
  tracks.push_back(t);
  t.visibility = {4, 8};
  tracks.push_back(t);
  PairScores scores;
  views.scorePairsFromTracks(tracks, scores);
  ASSERT_EQ(scores.viewCount(), 3u);
  const double w01 = triangulationWeight({}, views[0], views[1]);
  const double w02 = triangulationWeight({}, views[0], views[2]);
  const double w12 = triangulationWeight({}, views[1], views[2]);
  ASSERT_GT(w01, w02);
  ASSERT_GT(w01, w12);
  EXPECT_DOUBLE_EQ(scores(0, 1), 1);
  EXPECT_DOUBLE_EQ(scores(0, 2), w02 / w01 + 1);  // the third track's only pair is its best
  EXPECT_DOUBLE_EQ(scores(1, 2), w12 / w01);
}

TEST(PairScores, FromPosesWithinDistanceAndAngle) {
  struct Case {
    const char* name;
    Vec3 second;         // centre of the second view; both look along +z unless turned
    double turnDegrees;  // the second view's axis turned about y
    double expected;
  } cases[] = {
      {"parallel, 2 apart", {2, 0, 0}, 0, 0.5},
      {"at the angle limit", {2, 0, 0}, 30, 0},
      {"beyond the angle limit", {2, 0, 0}, 40, 0},
      {"half the limit",
       {1, 0, 0},
       15,
       (std::cos(15 * kDegree) - std::cos(30 * kDegree)) / (1 - std::cos(30 * kDegree))},
      {"too far", {6, 0, 0}, 0, 0},
      {"too close", {0.5, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    Views views;
    views.insert(lookingAt(1, {0, 0, 0}, {0, 0, 1}));
    const double a = c.turnDegrees * kDegree;
    views.insert(lookingAt(2, c.second, c.second + Vec3{std::sin(a), 0, std::cos(a)}));
    PairScores scores;
    views.scorePairsFromPoses(scores, 0.75, 5, 30 * kDegree);
    EXPECT_NEAR(scores(0, 1), c.expected, 1e-12) << c.name;
  }
}

TEST(PairScores, ViewWithoutCentreScoresNothingFromPoses) {
  Views views;
  views.insert(lookingAt(1, {0, 0, 0}, {0, 0, 1}));
  views.insert(lookingAt(2, {2, 0, 0}, {2, 0, 1}));
  // Its first two rows are parallel: no inverse, no centre, but an axis parallel to the others.
  View singular;
  singular.id = 3;
  singular.imageRectangle = Box2i(0, 0, 99, 99);
  singular.setProjection(KVT::Affine_3::fromRows({1, 0, 0, 1, 2, 0, 0, 2, 0, 0, 1, 3}));
  views.insert(singular);
  PairScores scores;
  views.scorePairsFromPoses(scores, 0, std::numeric_limits<double>::max(), 30 * kDegree);
  EXPECT_NEAR(scores(0, 1), 0.5, 1e-12);
  EXPECT_EQ(scores(0, 2), 0);
  EXPECT_EQ(scores(1, 2), 0);
  Pairs out;
  ASSERT_TRUE(selectPairsFromScores(views.ids(), scores, out, 1, 1, 4));
  EXPECT_EQ(static_cast<const PairSet&>(out), (PairSet{{1, 2}}));
}

TEST(PairScores, ExclusionZeroesKnownPairs) {
  Views views;
  for (int32_t id : {3, 5, 9}) views.insert(lookingAt(id, {double(id), 0, 0}, {0, 0, 10}));
  PairScores scores(3);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = i + 1; j < 3; ++j) scores(i, j) = 1;
  Pairs exclusion;
  exclusion.insert({5, 9});
  exclusion.insert({3, 4});  // 4 is not a view
  views.excludePairs(exclusion, scores);
  EXPECT_EQ(scores(1, 2), 0);
  EXPECT_EQ(scores(0, 1), 1);
  EXPECT_EQ(scores(0, 2), 1);
}

TEST(SelectPairsFromScores, RedundancyAndPerViewLimits) {
  // Views P, Q, R with scores PQ = 1, PR = 3, QR = 3.
  const std::vector<int32_t> ids{10, 20, 30};
  PairScores scores(3);
  scores(0, 1) = 1;
  scores(0, 2) = 3;
  scores(1, 2) = 3;
  struct Case {
    int32_t min, max;
    PairSet expected;
    int32_t rejections = 1;
  } cases[] = {
      {0, 2, {{10, 30}, {20, 30}}},
      {1, 2, {{10, 30}, {20, 30}}},
      {2, 2, {{10, 20}, {10, 30}, {20, 30}}},
      {5, 9, {{10, 20}, {10, 30}, {20, 30}}},  // clamped to the other two views
      {0, 1, {{10, 30}, {20, 30}}},
      // Redundancy alone would keep PQ; it is the best of neither P nor Q.
      {0, 1, {{10, 30}, {20, 30}}, 2},
      // No allowance: only the guaranteed best of each view.
      {1, 2, {{10, 30}, {20, 30}}, 0},
      {2, 2, {{10, 20}, {10, 30}, {20, 30}}, 0},
      {0, 2, {}, 0},
  };
  for (const Case& c : cases) {
    Pairs out;
    EXPECT_TRUE(selectPairsFromScores(ids, scores, out, c.rejections, c.min, c.max));
    EXPECT_EQ(static_cast<const PairSet&>(out), c.expected)
        << c.min << " " << c.max << " " << c.rejections;
  }
  // Two rejections needed: one better-connected third view is not enough.
  Pairs lenient;
  selectPairsFromScores(ids, scores, lenient, 2, 0, 2);
  EXPECT_EQ(lenient.size(), 3u);
}

TEST(SelectPairsFromScores, ZeroScoresAndBadLimits) {
  const std::vector<int32_t> ids{1, 2, 3};
  PairScores scores(3);
  scores(0, 1) = 2;  // view 3 has no positive score at all
  Pairs out;
  EXPECT_TRUE(selectPairsFromScores(ids, scores, out, 1, 2, 4));
  EXPECT_EQ(static_cast<const PairSet&>(out), (PairSet{{1, 2}}));
  Pairs none;
  EXPECT_FALSE(selectPairsFromScores(ids, scores, none, 1, 1, 0));
  EXPECT_FALSE(selectPairsFromScores({1}, PairScores(1), none, 1, 1, 4));
  EXPECT_TRUE(none.empty());
}

// Twelve cameras on a circle of radius 10 looking at the centre, ids 100 + 3 k in ring order,
// and points on a circle of radius 2, each seen by the cameras within 50 degrees of its
// direction (three or four cameras).
struct Ring {
  Views views;
  Tracks tracks;
  PairSet neighbours;
  Ring() {
    const int n = 12;
    for (int k = 0; k < n; ++k) {
      const double a = k * 30 * kDegree;
      views.insert(lookingAt(100 + 3 * k, {10 * std::cos(a), 10 * std::sin(a), 0}, {0, 0, 0}));
      const int32_t next = 100 + 3 * ((k + 1) % n);
      neighbours.insert({std::min(100 + 3 * k, next), std::max(100 + 3 * k, next)});
    }
    for (int p = 0; p < 360; p += 5) {
      const double phi = (p + 1) * kDegree;
      Track t;
      t.position = {2 * std::cos(phi), 2 * std::sin(phi), 0.1 * (p % 3)};
      for (int k = 0; k < n; ++k) {
        double d = std::fmod(std::abs(k * 30.0 - (p + 1)), 360.0);
        if (std::min(d, 360 - d) <= 50) t.visibility.push_back(100 + 3 * k);
      }
      tracks.push_back(t);
    }
  }
};

TEST(PairSelectionOnARing, ScoresPickTheNeighbours) {
  const Ring ring;
  PairScores scores;
  ring.views.scorePairsFromTracks(ring.tracks, scores);
  for (auto [min, max] : {std::pair{1, 4}, {2, 4}, {1, 2}}) {
    Pairs out;
    ASSERT_TRUE(selectPairsFromScores(ring.views.ids(), scores, out, 1, min, max));
    EXPECT_EQ(static_cast<const PairSet&>(out), ring.neighbours) << min << " " << max;
  }
  // An excluded neighbour pair leaves its two views to their next best partners.
  Pairs exclusion;
  exclusion.insert({100, 103});
  ring.views.excludePairs(exclusion, scores);
  Pairs out;
  selectPairsFromScores(ring.views.ids(), scores, out, 1, 1, 4);
  EXPECT_EQ(out.count({100, 103}), 0u);
  EXPECT_EQ(out.count({100, 106}), 1u);
  EXPECT_EQ(out.count({103, 133}), 1u);
}

TEST(PairSelectionOnARing, CoverageAddsNeighboursUntilNoGainRemains) {
  const Ring ring;
  Pairs all;
  ring.views.selectPairsByCoverage(ring.tracks, nullptr, 1.0, all);
  EXPECT_EQ(static_cast<const PairSet&>(all), ring.neighbours);

  Pairs nothing;
  ring.views.selectPairsByCoverage(ring.tracks, nullptr, 0.0, nothing);
  EXPECT_TRUE(nothing.empty());

  Pairs half;
  ring.views.selectPairsByCoverage(ring.tracks, nullptr, 0.5, half);
  EXPECT_GE(half.size(), 1u);
  EXPECT_LT(half.size(), all.size());
  for (const auto& p : half) EXPECT_EQ(ring.neighbours.count(p), 1u);

  Pairs exclusion;
  exclusion.insert({100, 133});
  exclusion.insert({103, 106});
  Pairs excluded;
  ring.views.selectPairsByCoverage(ring.tracks, &exclusion, 1.0, excluded);
  for (const auto& p : exclusion) EXPECT_EQ(excluded.count(p), 0u);
  for (const auto& p : ring.neighbours) {
    if (!exclusion.count(p)) {
      EXPECT_EQ(excluded.count(p), 1u);
    }
  }
}

TEST(PairSelectionByCoverage, EqualGainsGoToTheLowerPositions) {
  // Views at positions 0, 1, 2 (ids 9, 5, 7); two tracks of mirrored geometry give the pairs of
  // positions (0, 1) and (0, 2) exactly the same gain; with (1, 2) a third candidate is added.
  Views views;
  views.insert(lookingAt(9, {0, 0, -10}, {0, 0, 0}));
  views.insert(lookingAt(5, {3, 0, -10}, {0, 0, 0}));
  views.insert(lookingAt(7, {0, 3, -10}, {0, 0, 0}));
  Tracks tracks(2);
  tracks[0].position = {1.5, 0, 0};
  tracks[0].visibility = {9, 5};
  tracks[1].position = {0, 1.5, 0};
  tracks[1].visibility = {7, 9};
  Pairs first;
  views.selectPairsByCoverage(tracks, nullptr, 0.5, first);
  EXPECT_EQ(static_cast<const PairSet&>(first), (PairSet{{5, 9}}));
  Pairs both;
  views.selectPairsByCoverage(tracks, nullptr, 1.0, both);
  EXPECT_EQ(static_cast<const PairSet&>(both), (PairSet{{5, 9}, {7, 9}}));

  Views single;
  single.insert(views[0]);
  Pairs none;
  single.selectPairsByCoverage(tracks, nullptr, 1.0, none);
  Views().selectPairsByCoverage(tracks, nullptr, 1.0, none);
  EXPECT_TRUE(none.empty());
}

// The greedy selection recomputed from scratch at every step, as a reference for the incremental
// one.
PairSet coverageByRecomputing(const Views& views, const Tracks& tracks, const Pairs& exclusion,
                              double coverage) {
  const size_t n = views.size();
  const auto sees = [&](const Track& t, size_t i) {
    return std::find(t.visibility.begin(), t.visibility.end(), views[i].id) != t.visibility.end();
  };
  const auto usable = [&](size_t i, size_t j) {
    return !exclusion.count(
        {std::min(views[i].id, views[j].id), std::max(views[i].id, views[j].id)});
  };
  double achievable = 0;
  for (const Track& t : tracks) {
    double best = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j)
        if (sees(t, i) && sees(t, j) && usable(i, j))
          best = std::max(best, triangulationWeight(t.position, views[i], views[j]));
    achievable += best;
  }
  std::vector<double> best(tracks.size(), 0);
  PairSet out;
  double gained = 0;
  while (coverage * achievable > gained + 1e-9) {
    double f = 0;
    size_t bi = 0, bj = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) {
        if (!usable(i, j)) continue;
        double g = 0;
        for (size_t t = 0; t < tracks.size(); ++t)
          if (sees(tracks[t], i) && sees(tracks[t], j))
            g += std::max(0.0,
                          triangulationWeight(tracks[t].position, views[i], views[j]) - best[t]);
        if (g > f + 1e-12) {
          f = g;
          bi = i;
          bj = j;
        }
      }
    if (f <= 1e-12) break;
    out.insert({std::min(views[bi].id, views[bj].id), std::max(views[bi].id, views[bj].id)});
    for (size_t t = 0; t < tracks.size(); ++t)
      if (sees(tracks[t], bi) && sees(tracks[t], bj))
        best[t] = std::max(best[t], triangulationWeight(tracks[t].position, views[bi], views[bj]));
    gained += f;
  }
  return out;
}

TEST(PairSelectionByCoverage, IncrementalGainsMatchRecomputedOnes) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-5, 5);
  for (int round = 0; round < 5; ++round) {
    Views views;
    for (int32_t k = 0; k < 9; ++k)
      views.insert(lookingAt(20 - 2 * k, {coordinate(random), coordinate(random), -20}, {}));
    Tracks tracks(150);
    for (Track& t : tracks) {
      t.position = {coordinate(random), coordinate(random), coordinate(random)};
      for (const View& v : views)
        if (random() % 3 == 0) t.visibility.push_back(v.id);
    }
    Pairs exclusion;
    exclusion.insert({4, 20});
    exclusion.insert({10, 12});
    for (double coverage : {0.3, 0.8, 1.0}) {
      Pairs out;
      views.selectPairsByCoverage(tracks, &exclusion, coverage, out);
      EXPECT_EQ(static_cast<const PairSet&>(out),
                coverageByRecomputing(views, tracks, exclusion, coverage))
          << round << " " << coverage;
    }
  }
}

// The point nearest to every optical axis of the views, in the least-squares sense: where a set of
// photos taken around one subject looks.
Vec3 commonTarget(const Views& views) {
  KVT::Matrix_3 a;
  Vec3 b{0, 0, 0};
  for (const View& v : views) {
    const Vec3 z = v.camera.projection.matrix.row(2);
    const KVT::Matrix_3 off =
        KVT::Matrix_3::identity() - KVT::Matrix_3::fromColumns(z[0] * z, z[1] * z, z[2] * z);
    a = a + off;
    b = b + off * v.camera.center;
  }
  return *a.inverse() * b;
}

// The fraction of a 16 x 16 grid of pixels of `a`, placed at depth `depth` of `a`, that `b` sees
// inside its image and in front of it.
double overlap(const View& a, const View& b, double depth) {
  View seeing = b;
  seeing.nearDepth = 0;
  seeing.farDepth = std::numeric_limits<double>::max();
  int seen = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const double u = (i + 0.5) * a.imageWidth() / 16 - 0.5;
      const double v = (j + 0.5) * a.imageHeight() / 16 - 0.5;
      if (seeing.isVisible(a.camera.inverseProjection.apply({u * depth, v * depth, depth}))) ++seen;
    }
  return seen / 256.0;
}

// Eight photos taken one after the other while walking along a church facade, with surveyed
// cameras: selection by poses with the pair selection's defaults joins each photo to the next,
// and every selected pair shares most of what its photos see of the facade. An excluded pair of
// neighbours is bridged by the photos next to them.
TEST(PairSelectionOnAPhotoSet, PosesPickOverlappingNeighbours) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  const auto cameras =
      lvx::testing::readGroundTruthCameras(*datasets / "herz-jesus-p8" / "ground-truth");
  ASSERT_TRUE(cameras);
  ASSERT_EQ(cameras->size(), 8u);
  Views views;
  for (size_t i = 0; i < cameras->size(); ++i)
    views.insert(lvx::testing::groundTruthView(static_cast<int32_t>(10 + i), (*cameras)[i]));
  const Vec3 target = commonTarget(views);

  const auto select = [&](const Pairs& exclusion) {
    PairScores scores;
    views.scorePairsFromPoses(scores, 0, std::numeric_limits<double>::max(), 30 * kDegree);
    views.excludePairs(exclusion, scores);
    Pairs out;
    EXPECT_TRUE(selectPairsFromScores(views.ids(), scores, out, 1, 1, 4));
    for (const auto& [first, second] : out) {
      const View& a = *views.find(first);
      const View& b = *views.find(second);
      EXPECT_GE(overlap(a, b, a.camera.projection.applyRow(2, target)), 0.75)
          << first << " " << second;
      EXPECT_GE(overlap(b, a, b.camera.projection.applyRow(2, target)), 0.75)
          << first << " " << second;
    }
    return static_cast<const PairSet&>(out);
  };
  EXPECT_EQ(select(Pairs()),
            (PairSet{{10, 11}, {11, 12}, {12, 13}, {13, 14}, {14, 15}, {15, 16}, {16, 17}}));
  Pairs exclusion;
  exclusion.insert({13, 14});
  EXPECT_EQ(
      select(exclusion),
      (PairSet{{10, 11}, {11, 12}, {12, 13}, {12, 14}, {13, 15}, {14, 15}, {15, 16}, {16, 17}}));
}

}  // namespace
}  // namespace KVT
