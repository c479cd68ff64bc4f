/*
 * Checks the registration on a synthetic block whose true poses are known. One test calls it
 * repeatedly until nothing joins and compares the group's poses with the truth; the other pins the
 * limits on measures, inliers and share with tracks made to agree or disagree. Tracks start from
 * true positions, so the resected poses come out in the true frame and are compared without
 * alignment. Printed output is captured and is part of what is checked.
 */
#include "at/global/photo_registration.h"

#include <gtest/gtest.h>

#include <random>

#include "at/global/durevez_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

constexpr double kDegree = M_PI / 180.0;

lvx::testing::SyntheticBlock noisyBlock() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 3;
  options.photosPerStrip = 8;
  options.tiePoints = 1500;
  options.pixelNoise = 0.3;
  return lvx::testing::makeSyntheticBlock(options);
}

// The block's tie points at their true positions with normalised measures: the multi-view
// tracks of a group oriented in the true frame.
std::vector<KVT::CalibPoint> trueTracks(const KVT::Calib& at) {
  std::vector<KVT::CalibPoint> tracks = at.tiePoints;
  lvx::testing::measuresToNormalised(at, tracks);
  return tracks;
}

TEST(PhotoRegistration, GroupGrowsUntilEveryWellMeasuredPhotoHasJoined) {
  const lvx::testing::SyntheticBlock block = noisyBlock();
  const KVT::Calib& truth = block.calib;
  KVT::Calib group = lvx::testing::subBlock(truth, {0, 1, 2, 3, 4, 5});
  std::vector<KVT::CalibPoint> tracks = trueTracks(truth);

  // Counts only the calls that added a photo; the limit of 10 stops a registration that would
  // never end.
  int rounds = 0;
  const lvx::testing::Printed printed = lvx::testing::capture([&] {
    while (rounds < 10 && optimizePoseWithBA(truth, 0.003, group, tracks)) ++rounds;
  });
  EXPECT_TRUE(printed.err.empty()) << printed.err;
  EXPECT_NE(printed.out.find("Resection: #inliers/#putatives "), std::string::npos);
  EXPECT_LT(rounds, 10);  // the loop ends once nothing more can join
  ASSERT_EQ(group.photos.size(), truth.photos.size());
  ASSERT_EQ(group.poses.size(), truth.poses.size());
  for (const KVT::Pose& pose : group.poses) {
    const KVT::Pose& t = *truth.poses.find(pose.id);
    EXPECT_LT(lvx::testing::angleBetween(pose.transform.rotation, t.transform.rotation),
              0.05 * kDegree)
        << pose.id;
    EXPECT_LT(KVT::norm({pose.transform.center[0] - t.transform.center[0],
                         pose.transform.center[1] - t.transform.center[1],
                         pose.transform.center[2] - t.transform.center[2]}),
              0.1)
        << pose.id;
  }
  // With every photo in the group there is nothing left to try.
  bool more = true;
  lvx::testing::capture([&] { more = optimizePoseWithBA(truth, 0.003, group, tracks); });
  EXPECT_FALSE(more);
}

TEST(PhotoRegistration, CandidateNeedsThirteenMeasuresTwelveInliersAndThirtyPercent) {
  const lvx::testing::SyntheticBlock block = noisyBlock();
  const KVT::Calib& truth = block.calib;
  const std::int32_t candidate = 11;
  const std::vector<KVT::CalibPoint> all = trueTracks(truth);
  // Tracks that measure the candidate once (and nothing else outside the group).
  std::vector<KVT::CalibPoint> seen;
  for (const KVT::CalibPoint& t : all) {
    for (const KVT::ImageMeasure& m : t.measures) {
      // Each track holds the candidate's measure alone, so no other photo can be ranked or
      // registered.
      if (m.photoId == candidate) seen.push_back({t.position, {m}, {0, 0, 0}, ""});
    }
  }
  // The largest case takes 13 + 31 = 44 tracks from the front of this list.
  ASSERT_GT(seen.size(), 60u);
  struct Case {
    std::size_t good, bad;
    bool added;
  };
  // A total of 12 fails the count test before any resection; 11 + 2 = 13 passes it but falls short
  // on inliers. For the share, 0.3 x 40 = 12 does not exceed 12 inliers, while 0.3 x 44 = 13.2
  // exceeds 13.
  const Case cases[] = {
      {12, 0, false},                   // never tried
      {13, 0, true},   {11, 2, false},  // 11 inliers
      {12, 28, true},                   // 30 % exactly
      {13, 31, false},                  // 13 of 44 agree: below 30 %
      {15, 5, true},
  };
  // One generator with a fixed seed serves all cases in turn, so adding or reordering cases
  // changes the shifts of those after it.
  std::mt19937 random(4);
  std::uniform_real_distribution<double> shift(-20.0, 20.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.good) + " good, " + std::to_string(c.bad) + " bad");
    std::vector<KVT::CalibPoint> tracks(seen.begin(),
                                        seen.begin() + static_cast<long>(c.good + c.bad));
    for (std::size_t k = c.good; k < tracks.size(); ++k) {
      KVT::Vec3& p = tracks[k].position;
      // The point moves in x and y while its measure stays, so the two no longer match.
      p = {p[0] + shift(random), p[1] + shift(random), p[2]};
    }
    // Registration alters the group, so each case starts from a new one.
    KVT::Calib group = lvx::testing::subBlock(truth, {0, 1, 2, 3});
    bool added = false;
    const lvx::testing::Printed printed =
        lvx::testing::capture([&] { added = optimizePoseWithBA(truth, 0.003, group, tracks); });
    EXPECT_EQ(added, c.added) << printed.out;
    EXPECT_EQ(group.photos.contains(candidate), c.added);
    if (!c.added) continue;
    EXPECT_NE(printed.out.find("Resection: #inliers/#putatives " + std::to_string(c.good) + "/" +
                               std::to_string(c.good + c.bad)),
              std::string::npos)
        << printed.out;
    // The pose carries the photo's pose id, and the disagreeing measures left their tracks.
    EXPECT_TRUE(group.poses.contains(truth.photos.find(candidate)->poseId));
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      // A disagreeing track stays in the list with no measures left.
      EXPECT_EQ(tracks[k].measures.size(), k < c.good ? 1u : 0u) << k;
    }
  }
}

}  // namespace
