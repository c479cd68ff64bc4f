/*
 * Checks the grouping, merging and bounds of tracks on small hand-made inputs, in part by
 * comparing whole tracks, so that order, ids, weights and geometry are tested together. The
 * track() helper ties normal and type to x, which reveals the member that a merged track took its
 * geometry from.
 */
#include "data/track_clustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace KVT {
namespace {

Track track(double x, std::vector<int32_t> ids, float sampling, float accuracy = 0,
            float weight = 1) {
  Track t;
  t.position = {x, 0, 0};
  t.visibility = std::move(ids);
  t.sampling = sampling;
  t.accuracy = accuracy;
  t.weight = weight;
  t.normal = {0, 0, static_cast<float>(x)};
  t.type = static_cast<int8_t>(x);
  return t;
}

Tracks clustered(const Tracks& in) {
  Tracks out;
  Tracks::cluster(in, out);
  return out;
}

TEST(TrackClustering, EmptyAndSingleInputs) {
  Tracks out;
  out.push_back(track(5, {1}, 1));
  // Clustering appends: the track already in `out` stays, and an empty input adds nothing.
  Tracks::cluster(Tracks(), out);
  ASSERT_EQ(out.size(), 1u);
  // A lone track is copied as it is, so its ids stay {2, 1}; a merge would sort them.
  const Tracks single{{track(3, {2, 1}, 0.5f, 0.25f, 4)}};
  Tracks::cluster(single, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], single[0]);
}

TEST(TrackClustering, TwoTracksMergeOnlyWithinTheirSampling) {
  struct Case {
    const char* name;
    Tracks in;
    Tracks expected;
  };
  // The extent 1 is within the sampling 2, so both merge: weight 1 + 1.5 = 2.5, accuracy 0.1 from
  // the track at x = 1.
  Track merged = track(1, {1, 2, 3, 7}, 2, 0.1f, 2.5f);  // geometry of the more accurate one
  Track zeroSampling = track(4, {1, 2}, 0, 0, 3);
  // NaN is never smaller than the starting sampling, the largest float, so that value stays and
  // even a distance of 100 merges.
  Track allNan = track(0, {1, 2}, std::numeric_limits<float>::max(), 0, 2);
  const float nan = std::nanf("");
  // For x = 2, 3, 1 the midpoint 2 puts 3 alone in front, since only greater values go there; then
  // 1.5 splits 2 from 1, giving 3, 2, 1.
  const Case cases[] = {
      {"within sampling",
       {track(0, {7, 2, 1}, 2, 0.3f, 1), track(1, {3, 2}, 2, 0.1f, 1.5f)},
       {merged}},
      // The part with the larger coordinate comes first.
      {"beyond sampling",
       {track(0, {7}, 0.5f), track(1, {3}, 0.5f)},
       {track(1, {3}, 0.5f), track(0, {7}, 0.5f)}},
      {"distinct with zero sampling",
       {track(2, {1}, 0), track(3, {1}, 0), track(1, {1}, 0)},
       {track(3, {1}, 0), track(2, {1}, 0), track(1, {1}, 0)}},
      {"same place with zero sampling",
       {track(4, {2}, 0, 0, 1), track(4, {1, 2}, 0, 0, 2)},
       {zeroSampling}},
      {"samplings not numbers", {track(0, {2}, nan), track(100, {1}, nan)}, {allNan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tracks out = clustered(c.in);
    ASSERT_EQ(out.size(), c.expected.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << i;
  }
}

TEST(TrackClustering, MergeTakesTheFirstMostAccurateMember) {
  // The last two tie at 0.2 and the strict comparison keeps the earlier one. The merged sampling
  // is the argument 0.75, not the members' 1.
  const Tracks group{track(1, {5}, 1, 0.5f), track(2, {4}, 1, 0.2f), track(3, {4}, 1, 0.2f)};
  const TrackRefs refs{TrackRef(group[0]), TrackRef(group[1]), TrackRef(group[2])};
  const Track m = mergeTracks(refs.begin(), refs.end(), 0.75f);
  EXPECT_EQ(m.position, group[1].position);
  EXPECT_EQ(m.normal, group[1].normal);
  EXPECT_EQ(m.type, group[1].type);
  EXPECT_EQ(m.accuracy, 0.2f);
  EXPECT_EQ(m.sampling, 0.75f);
  EXPECT_EQ(m.weight, 3.0f);
  EXPECT_EQ(m.visibility, (std::vector<int32_t>{4, 5}));

  // Accuracies that are not numbers still give a member's geometry, not the origin.
  const float nan = std::nanf("");
  const Tracks unusable{track(6, {1}, 1, nan), track(7, {2}, 1, nan)};
  const TrackRefs refs2{TrackRef(unusable[0]), TrackRef(unusable[1])};
  EXPECT_EQ(mergeTracks(refs2.begin(), refs2.end(), 1).position, unusable[0].position);
}

TEST(TrackClustering, BoundsOfPositions) {
  Tracks ts{track(1, {}, 0), track(-2, {}, 0)};
  ts[0].position = {1, 5, -3};
  ts[1].position = {-2, 7, 4};
  const TrackRefs refs{TrackRef(ts[0]), TrackRef(ts[1])};
  const Box3 b = trackBounds(refs.begin(), refs.end());
  EXPECT_EQ(b, makeBox3(-2, 5, -3, 1, 7, 4));
}

TEST(TrackClustering, SeparateBlobsBecomeOneTrackEach) {
  // Four blobs of 25 tracks 0.2 apart at most, 50 units from each other, sampling 1.
  Tracks in;
  const Vec3 centres[] = {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}, {0, 0, 50}};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 25; ++i) {
      Track t;
      // No blob is wider than the sampling 1 on any axis, while the midpoints near 25 separate the
      // blobs.
      t.position = centres[b] + Vec3{0.04 * (i % 5), 0.04 * (i / 5), 0.01 * i};
      t.visibility = {b, 10 + i % 3};
      t.sampling = 1;
      t.accuracy = static_cast<float>(100 - i);
      in.push_back(t);
    }
  const Tracks out = clustered(in);
  ASSERT_EQ(out.size(), 4u);
  float total = 0;
  for (const Track& t : out) {
    total += t.weight;
    EXPECT_EQ(t.weight, 25.0f);
    // The blob number plus 10, 11 and 12.
    EXPECT_EQ(t.visibility.size(), 4u);
    EXPECT_EQ(t.accuracy, 76.0f);  // the last member of each blob is the most accurate
  }
  EXPECT_EQ(total, 100.0f);
}

}  // namespace
}  // namespace KVT
