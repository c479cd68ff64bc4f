#include "at/global/components.h"

#include <gtest/gtest.h>

namespace {

// Photos 0 to 8 with their own poses and the AT's selected pairs.
KVT::Calib block() {
  KVT::Calib at;
  for (std::int32_t id = 0; id < 9; ++id) {
    KVT::Pose pose;
    pose.id = id;
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = id;
    photo.poseId = id;
    at.photos.insert(photo);
  }
  at.pairs = {{0, 1}, {0, 2}, {1, 2}, {3, 4}, {3, 5}, {4, 5}, {5, 6}, {5, 7}, {6, 7}, {7, 8}};
  return at;
}

std::set<std::int32_t> poseIds(const KVT::Calib& at) {
  std::set<std::int32_t> ids;
  for (const KVT::Pose& pose : at.poses) ids.insert(pose.id);
  return ids;
}

TEST(SplitIntoComponents, CandidatesOfThreePosesOrMoreWithTheMostPairsFirst) {
  const KVT::Calib at = block();
  // Pairs with a relative pose: two components of 3 and 4 poses, one of 2.
  const std::set<PhotoPair> linked{{0, 1}, {1, 2}, {3, 4}, {5, 6}, {6, 7}, {7, 8}};
  ComponentQueue queue;
  splitIntoComponents(at, linked, 3, queue, true);
  ASSERT_EQ(queue.size(), 2u);
  KVT::Calib first = queue.pop();
  EXPECT_EQ(poseIds(first), (std::set<std::int32_t>{5, 6, 7, 8}));
  // The AT's own pairs inside the component, also those without a relative pose.
  EXPECT_EQ(first.pairs, (std::set<PhotoPair>{{5, 6}, {5, 7}, {6, 7}, {7, 8}}));
  EXPECT_EQ(first.photos.size(), 9u);  // every other section is copied whole
  KVT::Calib second = queue.pop();
  EXPECT_EQ(poseIds(second), (std::set<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(second.pairs.size(), 3u);
  EXPECT_TRUE(queue.empty());

  // Pairs taken from the given set.
  splitIntoComponents(at, linked, 3, queue, false);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.pop().pairs, (std::set<PhotoPair>{{5, 6}, {6, 7}, {7, 8}}));
  EXPECT_EQ(queue.pop().pairs, (std::set<PhotoPair>{{0, 1}, {1, 2}}));

  // A 2-pose component never becomes a candidate, whatever its pairs.
  splitIntoComponents(at, {{3, 4}}, 3, queue, true);
  EXPECT_TRUE(queue.empty());
  splitIntoComponents(at, {{3, 4}}, 2, queue, true);
  EXPECT_EQ(queue.size(), 1u);
}

TEST(JudgeOrientedComponent, KeepsMoreThanThreePosesAndStopsBelowFifteenPercent) {
  struct Case {
    std::size_t poses, uncovered;
    bool keep, stop;
  };
  const Case cases[] = {
      {3, 100, false, false},  // dropped, and does not stop
      {4, 100, true, true},   {10, 100, true, true}, {20, 100, true, false},
      {5, 40, true, true},    {6, 40, true, false},  {4, 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.poses) + " of " + std::to_string(c.uncovered));
    const OrientedVerdict v = judgeOrientedComponent(c.poses, c.uncovered);
    EXPECT_EQ(v.keep, c.keep);
    EXPECT_EQ(v.stop, c.stop);
  }
}

TEST(BestComponent, MostPosesThenTheLastStored) {
  CalibratedComponents calibrated;
  KVT::Calib a, b, c;
  a.downsamplingRate = 1;
  b.downsamplingRate = 2;
  c.downsamplingRate = 3;
  calibrated.emplace(5, a);
  calibrated.emplace(5, b);
  EXPECT_EQ(bestComponent(calibrated).downsamplingRate, 2);
  calibrated.emplace(7, c);
  calibrated.emplace(5, a);
  EXPECT_EQ(bestComponent(calibrated).downsamplingRate, 3);
  EXPECT_THROW(bestComponent(CalibratedComponents()), std::invalid_argument);
}

}  // namespace
