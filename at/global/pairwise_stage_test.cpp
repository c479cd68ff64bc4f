/*
 * Checks the pairwise stage on a synthetic strip of photos, whose true tie points tell which
 * matches are right, and on small hand-written tables with results that can be worked out on
 * paper. The tests on the strip prepare their input with the stage's own earlier steps, so a fault
 * in loading shows in the later tests too. Calls that print run inside a capture, which also lets
 * the loading test compare the error text.
 */
#include "at/global/pairwise_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "at/features/synthetic_keypoints_testing.h"
#include "core/thread_count.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

// A strip of four photos with keypoint files of their tie points.
struct Strip {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlock block;
  // The keypoint files are written into the folder during construction, so a test can load its
  // table directly from the block's calibration. The strip has to stay alive while it does.
  Strip() {
    lvx::testing::SyntheticBlockOptions options;
    options.strips = 1;
    options.photosPerStrip = 4;
    options.tiePoints = 400;
    block = lvx::testing::makeSyntheticBlock(options);
    lvx::testing::writeSyntheticKeypoints(block.calib, folder.path());
  }
};

TEST(LoadKeypointTable, StopsAtAMissingFile) {
  Strip strip;
  KVT::Calib& at = strip.block.calib;
  // The third photo's file is the missing one. Photos load in order, so exactly two entries
  // precede the failure.
  at.photos[2].keypointsFileName = "keypoints/missing.bin";
  KeypointTable table;
  const lvx::testing::Printed p =
      lvx::testing::capture([&] { return loadKeypointTable(table, at, -1, 4); });
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err,
            "Cannot load \"" + (strip.folder.path() / "keypoints/missing.bin").string() + "\"\n");
  EXPECT_EQ(table.size(), 2u);  // the photos before it
}

TEST(MatchSelectedPairs, FindsTheTracksBothWays) {
  Strip strip;
  const KVT::Calib& at = strip.block.calib;
  KeypointTable table;
  MatchTable matches;
  std::uint64_t count = 0;
  // A failing ASSERT_TRUE inside the lambda leaves only the lambda, not the test.
  lvx::testing::capture([&] {
    ASSERT_TRUE(loadKeypointTable(table, at, -1, 4));
    normalizeKeypointTable(table, at);
    count = matchSelectedPairs(matches, at, at.pairs, table, 0.8, 0.0);
    releaseKeypointDescriptors(table);
  });
  std::uint64_t sum = 0;
  for (const PhotoPair& pair : at.pairs) {
    ASSERT_TRUE(matches.count(pair));
    const std::vector<KeypointMatch>& list = matches.at(pair);
    sum += list.size();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // Every match joins two measures of one tie point: the same normalised position as the
    // truth's measures.
    const KVT::Camera& camera = at.cameras[0];
    // The truth is in pixels and the table is normalised, so each measure goes through the camera
    // first. Only the undistortion is left out, so the comparison holds as long as the camera's
    // distortion moves a point by less than the tolerance of 1e-6.
    for (const KeypointMatch& m : list) {
      const KVT::Vec2 a = table.at(pair.first).positions[m.first];
      const KVT::Vec2 b = table.at(pair.second).positions[m.second];
      bool same = false;
      for (const KVT::CalibPoint& point : at.tiePoints) {
        // Both flags start anew for each tie point: the two keypoints must belong to the same
        // point, not merely to some point each.
        bool seenA = false, seenB = false;
        for (const KVT::ImageMeasure& measure : point.measures) {
          const KVT::Vec2 n = camera.pixelToNormalized({measure.x, measure.y});
          if (measure.photoId == pair.first && std::fabs(n[0] - a[0]) < 1e-6 &&
              std::fabs(n[1] - a[1]) < 1e-6)
            seenA = true;
          if (measure.photoId == pair.second && std::fabs(n[0] - b[0]) < 1e-6 &&
              std::fabs(n[1] - b[1]) < 1e-6)
            seenB = true;
        }
        same = same || (seenA && seenB);
      }
      EXPECT_TRUE(same);
    }
  }
  EXPECT_EQ(count, sum);
  // The lower bound keeps the test from passing on empty lists, for which all the checks above
  // would hold.
  EXPECT_GT(count, 200u);
  for (const auto& entry : table) {
    EXPECT_TRUE(entry.second.descriptors.empty());
    EXPECT_FALSE(entry.second.positions.empty());
  }
}

// Fewer photos than threads: a photo's searches are shared out among the threads. Every list,
// both ways and in its order (keypoint types one after the other), is what one thread finds.
TEST(MatchPairsBothWays, ListsDoNotDependOnTheThreadCount) {
  Strip strip;
  const KVT::Calib& at = strip.block.calib;
  KeypointTable table;
  lvx::testing::capture([&] { ASSERT_TRUE(loadKeypointTable(table, at, -1, 4)); });
  std::vector<std::pair<MatchTable, MatchTable>> runs;
  for (const int threads : {1, 16}) {
    const KVT::ScopedOpenMPThreads scoped(threads);
    MatchTable forward, backward;
    lvx::testing::capture(
        [&] { matchPairsBothWays(at, at.pairs, table, 0.8, 0.0, forward, backward); });
    runs.emplace_back(std::move(forward), std::move(backward));
  }
  std::size_t matches = 0;
  // Two runs that found nothing would also be equal, so the first one must have real matches.
  for (const auto& entry : runs[0].first) matches += entry.second.size();
  EXPECT_GT(matches, 200u);
  // Table equality ignores the order of the pairs, while the lists inside are compared element by
  // element, order included.
  EXPECT_EQ(runs[0].first, runs[1].first);
  EXPECT_EQ(runs[0].second, runs[1].second);
}

TEST(CleanPairMatches, EqualPositionsShareTheSmallestIndex) {
  // The photos get no camera, since the cleaning looks only at ids and positions.
  KVT::Calib at;
  for (std::int32_t id : {1, 2}) {
    KVT::Photo photo;
    photo.id = id;
    at.photos.insert(photo);
  }
  KeypointTable table;
  table[1].positions = {{0.1, 0.2}, {0.3, 0.4}, {0.1, 0.2}, {std::nan(""), 0.0}};
  table[2].positions = {{0.5, 0.5}, {0.6, 0.6}};
  MatchTable forward, backward;
  const std::set<PhotoPair> pairs{{1, 2}};
  // Forward matches name photo 1's keypoint first, backward matches photo 2's. Backward (0, 2)
  // thus points at keypoint 2 of photo 1 and becomes (0, 0). Keypoint 3 has a NaN position and
  // keeps its own index, so (3, 1) and (1, 3) stay through the cleaning.
  forward[{1, 2}] = {{2, 0}, {0, 0}, {1, 1}, {3, 1}};
  backward[{1, 2}] = {{0, 2}, {1, 3}};
  cleanPairMatches(at, pairs, table, forward, backward);
  // Keypoint 2 of photo 1 stands where 0 does: (2, 0) becomes (0, 0) and the duplicate goes.
  EXPECT_EQ(forward.at({1, 2}), (std::vector<KeypointMatch>{{0, 0}, {1, 1}, {3, 1}}));
  EXPECT_EQ(backward.at({1, 2}), (std::vector<KeypointMatch>{{0, 0}, {1, 3}}));
  // Matches found one way only are dropped; the count is what stays.
  EXPECT_EQ(keepSymmetricPairMatches(pairs, forward, backward), 2u);
  EXPECT_EQ(forward.at({1, 2}), (std::vector<KeypointMatch>{{0, 0}, {3, 1}}));
  EXPECT_TRUE(backward.at({1, 2}).empty());
}

TEST(PairsByDecreasingMatches, TheCostliestComeFirstAndTiesKeepTheSetsOrder) {
  const std::set<PhotoPair> pairs{{1, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}};
  // The counts are 3, 10, 3, none and 4 in the set's order. Sorted they read 10, 4, 3, 3, 0, with
  // {1, 2} ahead of {2, 3} because the set lists it first.
  MatchTable matches;
  matches[{1, 2}] = std::vector<KeypointMatch>(3);
  matches[{1, 3}] = std::vector<KeypointMatch>(10);
  matches[{2, 3}] = std::vector<KeypointMatch>(3);
  matches[{4, 5}] = std::vector<KeypointMatch>(4);
  // {3, 4} has no entry: no matches.
  EXPECT_EQ(pairsByDecreasingMatches(pairs, matches),
            (std::vector<PhotoPair>{{1, 3}, {4, 5}, {1, 2}, {2, 3}, {3, 4}}));
}

TEST(EstimatePairRelativePoses, SkipsPairsWithTooFewMatchesOrMissingPhotos) {
  Strip strip;
  const KVT::Calib& at = strip.block.calib;
  KeypointTable table;
  MatchTable matches;
  lvx::testing::capture([&] {
    ASSERT_TRUE(loadKeypointTable(table, at, -1, 4));
    normalizeKeypointTable(table, at);
    matchSelectedPairs(matches, at, at.pairs, table, 0.8, 0.0);
  });
  const PhotoPair good = *at.pairs.begin();
  // The largest case below takes the first 20 matches of this pair, so the list must be long
  // enough to cut from.
  ASSERT_GE(matches.at(good).size(), 40u);
  struct Case {
    const char* name;
    std::size_t kept;  // matches of the pair
    int nbMatches;
    bool expected;
  };
  // The first two cases test the fixed minimum of five with a lower nbMatches, the last two test
  // nbMatches itself on both sides of its limit.
  for (const Case& c : {Case{"4 matches", 4, 2, false}, Case{"5 matches", 5, 2, true},
                        Case{"19 of 20", 19, 20, false}, Case{"20 of 20", 20, 20, true}}) {
    SCOPED_TRACE(c.name);
    MatchTable few;
    few[good] = std::vector<KeypointMatch>(matches.at(good).begin(),
                                           matches.at(good).begin() + static_cast<long>(c.kept));
    RelativePoseTable poses;
    // The operator [] creates this entry, which belongs to no pair of the call, so it must be gone
    // afterwards.
    poses[{7, 8}];  // emptied first
    std::uint64_t n = 0;
    lvx::testing::capture([&] {
      n = estimatePairRelativePoses(poses, at, {good}, table, few, 0.003, c.nbMatches, false);
    });
    EXPECT_EQ(n, poses.size());
    EXPECT_FALSE(poses.count({7, 8}));
    EXPECT_EQ(n, c.expected ? 1u : 0u);
  }
  // A pair naming a photo the AT does not hold gets no entry.
  MatchTable absent;
  // The copied list has at least 40 matches, well above the 15 asked for, so a low count cannot be
  // what rejects the pair.
  absent[{good.first, 99}] = matches.at(good);
  RelativePoseTable poses;
  lvx::testing::capture([&] {
    EXPECT_EQ(
        estimatePairRelativePoses(poses, at, {{good.first, 99}}, table, absent, 0.003, 15, false),
        0u);
  });
}

}  // namespace
