#include "at/global/triplet_tie_points.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "at/global/component_testing.h"
#include "testing/synthetic_block.h"

using namespace KVT;

using KVT::operator-;

namespace {

using KVT::Vec3;

// Photos 1, 2, 3, 4 with poses, all pairs.
KVT::Calib fourPhotos() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 4;
  options.tiePoints = 0;
  KVT::Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  for (const KVT::Photo& a : at.photos) {
    for (const KVT::Photo& b : at.photos) {
      if (a.id < b.id) at.pairs.insert({a.id, b.id});
    }
  }
  return at;
}

TEST(BuildTripletTracks, ChainsSharedObservationsAndDropsRepeatedPhotos) {
  KVT::Calib at = fourPhotos();
  std::vector<std::int32_t> ids;
  for (const KVT::Photo& p : at.photos) ids.push_back(p.id);
  const std::int32_t a = ids[0], b = ids[1], c = ids[2], d = ids[3];
  std::map<KVT::PhotoTriplet, std::vector<TripleMatch>> triplets;
  // (a,b,c) and (b,c,d) share observation (b, 5): one track of five observations... of four
  // photos: (a,1) (b,5) (c,7) from the first, (b,5) (c,8) (d,9) from the second puts two
  // keypoints of c into one track, which is dropped.
  triplets[{a, b, c}] = {{1, 5, 7}, {2, 6, 3}};
  triplets[{b, c, d}] = {{5, 8, 9}, {10, 3, 11}};
  std::vector<Track> tracks = buildTripletTracks(triplets, at);
  // Vertices in order of appearance: (a,1) (b,5) (c,7) (a,2) (b,6) (c,3) (c,8) (d,9) (b,10)
  // (d,11). Groups: {a1,b5,c7,c8,d9} dropped (c twice); {a2,b6,c3,b10,d11} dropped (b twice).
  EXPECT_TRUE(tracks.empty());

  triplets[{b, c, d}] = {{5, 7, 9}, {12, 13, 14}};
  tracks = buildTripletTracks(triplets, at);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0], (Track{{a, 1}, {b, 5}, {c, 7}, {d, 9}}));
  EXPECT_EQ(tracks[1], (Track{{a, 2}, {b, 6}, {c, 3}}));
  EXPECT_EQ(tracks[2], (Track{{b, 12}, {c, 13}, {d, 14}}));

  // Without the pair (b, c) the second triplet contributes nothing, though (b, d) and (c, d)
  // remain.
  at.pairs.erase({b, c});
  tracks = buildTripletTracks(triplets, at);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0], (Track{{a, 1}, {b, 5}, {c, 7}}));
  // A photo without pose takes its triplets out.
  at.poses.keepIds(
      {at.photos.find(b)->poseId, at.photos.find(c)->poseId, at.photos.find(d)->poseId});
  EXPECT_TRUE(buildTripletTracks(triplets, at).empty());
}

TEST(MakeTiePoint, TriangulatesExactTracksAndGivesBackThePixels) {
  for (const bool distorted : {false, true}) {
    SCOPED_TRACE(distorted ? "with distortion" : "without distortion");
    // Exact without distortion; with it, as exact as the distortion's inversion.
    const double tolerance = distorted ? 1e-3 : 1e-6;
    lvx::testing::SyntheticBlockOptions options;
    options.strips = 2;
    options.photosPerStrip = 4;
    options.tiePoints = 200;
    if (distorted) {
      options.intrinsics.distortion.K1 = -0.08;
      options.intrinsics.distortion.K2 = 0.01;
    }
    options.mounting.rotation =
        KVT::Matrix_3::fromRows(0, 1, 0, -1, 0, 0, 0, 0, 1);  // quarter turn
    const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
    const lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
    int made = 0;
    for (const KVT::CalibPoint& truth : block.calib.tiePoints) {
      Track track;
      for (const KVT::ImageMeasure& m : truth.measures)
        track.push_back({m.photoId, m.keypointIndex});
      const std::optional<KVT::CalibPoint> point =
          makeTiePoint(block.calib, tables.keypoints, track);
      if (track.size() < 2) {
        EXPECT_FALSE(point);
        continue;
      }
      ASSERT_TRUE(point);
      ++made;
      EXPECT_LT(KVT::norm(point->position - truth.position), tolerance);
      ASSERT_EQ(point->measures.size(), truth.measures.size());
      for (size_t k = 0; k < truth.measures.size(); ++k) {
        const KVT::ImageMeasure& m = point->measures[k];
        EXPECT_EQ(m.photoId, truth.measures[k].photoId);
        EXPECT_EQ(m.keypointIndex, truth.measures[k].keypointIndex);
        EXPECT_NEAR(m.x, truth.measures[k].x, tolerance);
        EXPECT_NEAR(m.y, truth.measures[k].y, tolerance);
      }
      EXPECT_EQ(point->flags, (std::array<uint8_t, 3>{0, 0, 0}));
      EXPECT_TRUE(point->name.empty());
    }
    EXPECT_GT(made, 100);
  }
}

TEST(MakeTiePoint, RefusesNarrowRaysPointsBehindAndMissingData) {
  KVT::Calib at = fourPhotos();
  std::vector<std::int32_t> ids;
  for (const KVT::Photo& p : at.photos) ids.push_back(p.id);
  KeypointTable keypoints;
  // A ground point seen by photos 0 and 3, and the same keypoints for a point behind.
  const Vec3 ground{0.5 * (at.poses[0].transform.center[0] + at.poses[3].transform.center[0]),
                    at.poses[0].transform.center[1], 0.0};
  for (int k : {0, 3}) {
    const KVT::Pose& pose = at.poses[static_cast<size_t>(k)];
    const Vec3 local = pose.transform.apply(ground);
    keypoints[ids[static_cast<size_t>(k)]].positions = {
        {local[0] / local[2], local[1] / local[2]}, {-local[0] / local[2], -local[1] / local[2]}};
  }
  const std::int32_t a = ids[0], d = ids[3];
  ASSERT_TRUE(makeTiePoint(at, keypoints, {{a, 0}, {d, 0}}));
  EXPECT_FALSE(makeTiePoint(at, keypoints, {{a, 0}}));
  EXPECT_FALSE(makeTiePoint(at, keypoints, {{a, 0}, {d, 1}}));       // rays meet behind the cameras
  EXPECT_FALSE(makeTiePoint(at, keypoints, {{a, 0}, {d, 7}}));       // no such keypoint
  EXPECT_FALSE(makeTiePoint(at, keypoints, {{a, 0}, {ids[1], 0}}));  // no keypoints
  keypoints[d].positions[1] = {std::nan(""), 0.0};
  EXPECT_FALSE(makeTiePoint(at, keypoints, {{a, 0}, {d, 1}}));
  // Two photos at the same place looking the same way: rays within 1 degree.
  KVT::Calib twins = at;
  twins.poses[3].transform = twins.poses[0].transform;
  keypoints[d].positions[0] = keypoints[a].positions[0];
  EXPECT_FALSE(makeTiePoint(twins, keypoints, {{a, 0}, {d, 0}}));
}

TEST(ReplaceTiePoints, KeepsOnlyTracksThatGavePoints) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 1;
  options.photosPerStrip = 5;
  options.tiePoints = 100;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  const lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  std::vector<Track> tracks;
  for (const KVT::CalibPoint& p : block.calib.tiePoints) {
    Track t;
    for (const KVT::ImageMeasure& m : p.measures) t.push_back({m.photoId, m.keypointIndex});
    tracks.push_back(t);
  }
  tracks.push_back({{block.calib.photos[0].id, 0}});  // one observation: no point
  KVT::Calib at = block.calib;
  replaceTiePoints(tables.keypoints, tracks, at);
  ASSERT_EQ(at.tiePoints.size(), tracks.size());
  EXPECT_EQ(tracks.size(), block.calib.tiePoints.size());
  for (size_t k = 0; k < tracks.size(); ++k) {
    EXPECT_EQ(at.tiePoints[k].measures.size(), tracks[k].size());
    EXPECT_EQ(at.tiePoints[k].measures[0].photoId, tracks[k][0].photoId);
  }
  at.poses.clear();
  replaceTiePoints(tables.keypoints, tracks, at);
  EXPECT_TRUE(at.tiePoints.empty());
}

}  // namespace

TEST(MakeTiePoints, PointsKeepTheTrackOrderOnAnyNumberOfThreads) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 2000;
  options.pixelNoise = 0.5;
  const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  const lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  std::vector<Track> tracks;
  for (const KVT::CalibPoint& p : block.calib.tiePoints) {
    Track t;
    for (const KVT::ImageMeasure& m : p.measures) t.push_back({m.photoId, m.keypointIndex});
    tracks.push_back(t);
  }
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const auto one = makeTiePoints(block.calib, tables.keypoints, tracks);
  omp_set_num_threads(4);
  const auto four = makeTiePoints(block.calib, tables.keypoints, tracks);
  omp_set_num_threads(saved);
  ASSERT_EQ(one.second, tracks);
  ASSERT_EQ(four.second, tracks);
  ASSERT_EQ(four.first.size(), one.first.size());
  for (std::size_t k = 0; k < one.first.size(); ++k) {
    EXPECT_EQ(four.first[k].position, one.first[k].position);
  }
}
