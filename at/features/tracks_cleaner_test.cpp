/*
 * Checks the track cleaner on exact projections of known points, where each defect is added by
 * hand, and on a noisy synthetic block whose outliers are known. The small cases call
 * triangulateTrack directly to see the status and the measures left over; the others run the whole
 * threaded pass and examine its printed counts and the surviving tie points.
 */
#include "at/features/tracks_cleaner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "data/calib.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"

using namespace KVT;

namespace {

using KVT::operator-;
using KVT::Calib;
using KVT::CalibPoint;
using KVT::TracksCleaner;
using KVT::Vec3;

// Four photos 2 m apart looking down the z axis at points about 20 m away.
Calib fourPhotos() { return lvx::testing::fourPhotosAlongX(10); }

// A track of the point seen by the given photos, each measure moved by `offset` pixels in x.
CalibPoint track(const Calib& at, const Vec3& X, std::initializer_list<int32_t> photoIds,
                 double offset = 0) {
  // The depth is ignored, so a point behind the cameras still gets pixels; the untriangulable
  // cases rely on that. Every id must exist in the AT, since the lookup is dereferenced unchecked.
  CalibPoint p;
  for (int32_t id : photoIds) {
    double depth = 0;
    const KVT::Vec2 pixel = at.projectWithPose(*at.photos.find(id), X, depth);
    p.measures.push_back({-1, id, pixel[0] + offset, pixel[1]});
  }
  return p;
}

// Each row gives a track, the settings, and the status and number of measures expected afterwards.
// The measure count shows how far a failing track got before it was rejected.
TEST(TracksCleaner, StatusOfEachKindOfTrack) {
  Calib at = fourPhotos();
  const Vec3 X{1, 0.5, 20};
  struct Case {
    const char* what;
    CalibPoint track;
    double ratio;
    int minMeasures;
    TracksCleaner::TrackStatus status;
    size_t measuresLeft;
  };
  // Both measures of photo 10 go, leaving 11 and 12: too few for a minimum of 3, enough for 2.
  CalibPoint repeated = track(at, X, {10, 11, 12});
  repeated.measures.push_back(repeated.measures[0]);  // photo 10 twice
  // The pixels agree perfectly, but every pair meets behind its photos, so no candidate is
  // proposed and the three measures stay.
  CalibPoint behind = track(at, {1, 0.5, -20}, {10, 11, 12});
  // With a minimum of 4 this track fails only after the robust step has dropped the shifted
  // measure, so 3 measures remain despite the failure.
  CalibPoint outlier = track(at, X, {10, 11, 12, 13});
  outlier.measures[1].x += 40;
  // Photo 77 is not in the AT. The track is rejected before triangulation, with its measures
  // untouched.
  CalibPoint unknownPhoto = track(at, X, {10, 11});
  unknownPhoto.measures.push_back({-1, 77, 5, 5});
  Case cases[] = {
      {"exact track", track(at, X, {10, 11, 12}), 0.003, 3, TracksCleaner::kValid, 3},
      {"too short", track(at, X, {10, 11}), 0.003, 3, TracksCleaner::kTooShort, 2},
      {"repeated photo", repeated, 0.003, 3, TracksCleaner::kInconsistent, 2},
      {"repeated photo, minimum 2", repeated, 0.003, 2, TracksCleaner::kValid, 2},
      {"behind the cameras", behind, 0.003, 2, TracksCleaner::kUntriangulable, 3},
      {"an outlier is dropped", outlier, 0.003, 3, TracksCleaner::kValid, 3},
      {"an outlier below the minimum", outlier, 0.003, 4, TracksCleaner::kUntriangulable, 3},
      // Ratio 0: no robust step, the outlier stays and only the angle test could reject.
      {"ratio 0 keeps all", outlier, 0, 3, TracksCleaner::kValid, 4},
      {"photo without pose", unknownPhoto, 0.003, 2, TracksCleaner::kUntriangulable, 3},
      {"one photo twice only", track(at, X, {10, 10}), 0.003, 0, TracksCleaner::kUntriangulable, 0},
  };
  const TracksCleaner cleaner(at, 1);
  const double cos2 = std::cos(2 * 3.141592653589793 / 180);
  // By reference, because the call edits the row's track and the checks below read the result. The
  // rows hold copies, so the cases do not affect each other.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cleaner.triangulateTrack(c.track, cos2, c.ratio, c.minMeasures), c.status);
    EXPECT_EQ(c.track.measures.size(), c.measuresLeft);
    // With ratio 0 the outlier takes part in the solution, so the exact position cannot be
    // expected there.
    if (c.status == TracksCleaner::kValid && c.ratio != 0) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.track.position[i], X[i], 1e-6);
    }
  }
}

// The limit is taken from rayAngleCosine itself, so it equals what the cleaner computes later to
// the last bit. That works because the rays depend on the measures and photos, not on the
// triangulated position. Here the angle is about 11.4 degrees, with a cosine near 0.9803.
TEST(TracksCleaner, RaysExactlyAtTheMinimumAngleDoNotCount) {
  Calib at = fourPhotos();
  const TracksCleaner cleaner(at, 1);
  const CalibPoint base = track(at, {1, 0.5, 20}, {10, 12});
  const double cosine = cleaner.rayAngleCosine(base, 0, 1);
  // The rays from the centres (0, 0, 0) and (4, 0, 0) to the point.
  const Vec3 a{1, 0.5, 20}, b{-3, 0.5, 20};
  EXPECT_NEAR(cosine, KVT::dot(a, b) / (KVT::norm(a) * KVT::norm(b)), 1e-12);
  CalibPoint t = base;
  EXPECT_EQ(cleaner.triangulateTrack(t, cosine, 0.003, 2), TracksCleaner::kIllConditioned);
  t = base;
  // One representable step above the cosine is a slightly smaller minimum angle, and the same pair
  // now passes the strict comparison.
  EXPECT_EQ(cleaner.triangulateTrack(t, std::nextafter(cosine, 2.0), 0.003, 2),
            TracksCleaner::kValid);
}

// Squared errors are compared: a shift of 1.5 gives at most about 2.25 against a limit of 4, while
// a shift of 4 gives 16 against the three exact measures and is dropped.
TEST(TracksCleaner, PixelThresholdHasAFloorOfTwoPixels) {
  Calib at = fourPhotos();
  const TracksCleaner cleaner(at, 1);
  const double cos2 = std::cos(2 * 3.141592653589793 / 180);
  // 1.5 pixels off with a ratio that would give 0.1 pixel: still within the 2-pixel floor.
  CalibPoint t = track(at, {1, 0.5, 20}, {10, 11, 12, 13});
  t.measures[2].x += 1.5;
  EXPECT_EQ(cleaner.triangulateTrack(t, cos2, 0.0001, 3), TracksCleaner::kValid);
  EXPECT_EQ(t.measures.size(), 4u);
  t = track(at, {1, 0.5, 20}, {10, 11, 12, 13});
  t.measures[2].x += 4;
  EXPECT_EQ(cleaner.triangulateTrack(t, cos2, 0.0001, 2), TracksCleaner::kValid);
  EXPECT_EQ(t.measures.size(), 3u);
}

// One track per outcome, with a second valid one at the end to show that removals between them
// keep the order. Three threads share five tracks, so the result must not depend on which worker
// took which.
TEST(TracksCleaner, PrintsTheCountsOfEveryStatus) {
  Calib at = fourPhotos();
  const Vec3 X{1, 0.5, 20};
  CalibPoint repeated = track(at, X, {10, 11, 12});
  // Photo 11 now appears twice and loses both measures, leaving two where three are required.
  repeated.measures.push_back(repeated.measures[1]);
  at.tiePoints = {track(at, X, {10, 11, 12}), track(at, X, {10}), repeated,
                  track(at, {1, 0.5, -20}, {10, 11, 12}), track(at, {-3, 1, 25}, {12, 11, 10})};
  const auto printed =
      lvx::testing::capture([&] { TracksCleaner(at, 3).triangulateTracks(2, 0.003, 3); });
  EXPECT_TRUE(std::regex_match(printed.out,
                               std::regex("\\[Triangulating tracks\\] - 5 tracks triangulated in "
                                          "00:00:0\\ds\n"
                                          "\\*Tracks: 5 -> 2\n"
                                          "2\tvalids tracks\n"
                                          "1\ttracks too short\n"
                                          "1\ttracks inconsistent\n"
                                          "1\ttracks untriangulable\n"
                                          "0\ttracks ill-conditioned\n"
                                          "0\ttracks considered as photo outlier\n")))
      << printed.out;
  ASSERT_EQ(at.tiePoints.size(), 2u);
  EXPECT_NEAR(at.tiePoints[1].position[0], -3, 1e-6);  // the order is kept
  // An empty AT must still print the full report, with zero counts and no worker started.
  at.tiePoints.clear();
  const auto empty =
      lvx::testing::capture([&] { TracksCleaner(at, 3).triangulateTracks(2, 0.003, 3); });
  EXPECT_NE(empty.out.find("- 0 tracks triangulated in 00:00:00s\n*Tracks: 0 -> 0\n0\tvalids"),
            std::string::npos);
}

TEST(TracksCleaner, SyntheticBlockLosesItsOutliersAndKeepsItsPoints) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 600;
  options.pixelNoise = 0.3;
  options.outlierFraction = 0.05;
  const lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  // The run moves, shortens and removes tracks and overwrites positions, so the truth is stored
  // beforehand under a key that each measure carries along. This needs a keypoint to belong to one
  // track only.
  Calib at = block.calib;
  // Remember the truth of each measure by (photo, keypoint index).
  std::map<std::pair<int32_t, int32_t>, bool> isOutlier;
  std::map<std::pair<int32_t, int32_t>, Vec3> truePosition;
  size_t outliers = 0;
  for (size_t i = 0; i < at.tiePoints.size(); ++i)
    for (size_t j = 0; j < at.tiePoints[i].measures.size(); ++j) {
      const auto& m = at.tiePoints[i].measures[j];
      isOutlier[{m.photoId, m.keypointIndex}] = block.tieTruth[i][j].outlier;
      truePosition[{m.photoId, m.keypointIndex}] = at.tiePoints[i].position;
      outliers += block.tieTruth[i][j].outlier;
    }
  // Without enough outliers at the start, the share tested at the end would say little.
  ASSERT_GT(outliers, 20u);
  lvx::testing::Quiet quiet;
  TracksCleaner(at, 8).triangulateTracks(2, 0.003, 3);
  quiet.finish();
  // Samples of two cannot tell an outlier in a track of two or three measures; the tracks of
  // three or more keep few outliers and lie where they belong.
  EXPECT_GT(at.tiePoints.size(), 100u);
  size_t kept = 0, keptOutliers = 0, misplaced = 0;
  for (const CalibPoint& p : at.tiePoints) {
    EXPECT_GE(p.measures.size(), 3u);
    bool far = false;
    for (const auto& m : p.measures) {
      keptOutliers += isOutlier.at({m.photoId, m.keypointIndex});
      // A track counts as misplaced once, however many of its measures come from a point more than
      // 0.5 away.
      far = far || KVT::norm(p.position - truePosition.at({m.photoId, m.keypointIndex})) > 0.5;
      ++kept;
    }
    misplaced += far;
  }
  // Multiplying avoids a division: fewer than a tenth of the outliers may survive, so of 100 at
  // most 9. Likewise fewer than one track in fifty may be misplaced.
  EXPECT_LT(keptOutliers * 10, outliers) << keptOutliers << " of " << outliers;
  EXPECT_LT(misplaced * 50, at.tiePoints.size());
  // Guards against a cleaner that meets the limits above by discarding nearly everything.
  EXPECT_GT(kept, 500u);
}

}  // namespace
