#include "at/global/components.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "at/base/reprojection.h"
#include "at/global/component_testing.h"
#include "at/global/durevez_testing.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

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

// Two oriented components of a block in frames of their own, sharing photos 7 to 11; photos 18
// and 19 belong to neither. Tie points: the block's, restricted to each component's photos.
KVT::Calib orientedPart(const KVT::Calib& truth, std::int32_t from, std::int32_t to,
                        std::mt19937& random) {
  std::set<std::int32_t> ids;
  for (std::int32_t id = from; id <= to; ++id) ids.insert(id);
  KVT::Calib part = lvx::testing::subBlock(truth, ids);
  for (KVT::CalibPoint point : truth.tiePoints) {
    point.measures.erase(
        std::remove_if(point.measures.begin(), point.measures.end(),
                       [&](const KVT::ImageMeasure& m) { return !ids.count(m.photoId); }),
        point.measures.end());
    if (point.measures.size() >= 3) part.tiePoints.push_back(point);
  }
  lvx::testing::randomWorldChange(random).move(part);
  return part;
}

TEST(FuseComponents, MergesAndRegistersUntilNothingChanges) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 10;
  options.tiePoints = 1500;
  options.pixelNoise = 0.1;
  const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  const KVT::Calib& truth = block.calib;
  const lvx::testing::ComponentTables tables = lvx::testing::componentTables(truth);
  std::mt19937 random(11);
  CalibratedComponents calibrated;
  calibrated.emplace(12, orientedPart(truth, 0, 11, random));
  calibrated.emplace(11, orientedPart(truth, 7, 17, random));
  const RelativePoseTable noPoses;
  const ComponentStageInput input{truth, tables.keypoints, tables.matches, noPoses, 0.003, true};

  FusionReport report;
  const lvx::testing::Printed printed =
      lvx::testing::capture([&] { report = fuseComponents(calibrated, input); });
  EXPECT_EQ(report.merges, 1);
  EXPECT_GE(report.registrations, 1);
  // Photos are only ever added and merges only lower the count of groups: the loop ends soon.
  EXPECT_LE(report.iterations, 4);
  EXPECT_NE(printed.out.find(" merge -> Success"), std::string::npos);
  EXPECT_NE(printed.out.find("Resection: #inliers/#putatives "), std::string::npos);
  ASSERT_EQ(calibrated.size(), 1u);
  const KVT::Calib& fused = calibrated.begin()->second;
  EXPECT_EQ(calibrated.begin()->first, fused.poses.size());
  EXPECT_EQ(fused.photos.size(), 20u);
  EXPECT_EQ(fused.poses.size(), 20u);
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(fused, truth);
  EXPECT_LT(e.maxRotation, 0.05 * M_PI / 180.0);
  // The tie points leave in pixels.
  std::vector<double> errors;
  KVT::computeReprojectionErrors(fused, fused.tiePoints, errors);
  ASSERT_GT(errors.size(), 1000u);
  std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2),
                   errors.end());
  EXPECT_LT(errors[errors.size() / 2], 1.0);
}

}  // namespace
