/*
 * Exercises the tie point tool at two levels: whole runs through its command line, on an in-memory
 * block or on files, and single engine stages on small hand-made match tables. The whole runs use
 * a synthetic block whose true tie points are known, so a resulting track can be traced back to
 * the point it came from. The stage tests share a fixture of four photos with exact projections,
 * where the expected tracks can be worked out by hand. Stages run in the tool's order, because
 * track building consumes the keypoints and matches that the earlier stages prepare. Files go to a
 * temporary folder, made the working directory where the tool writes or reads by relative name.
 */
#include "at/features/make_tie_points.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "at/base/tool_testing.h"
#include "at/features/make_tie_points_internal.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::Calib;
using KVT::CalibPoint;
using KVT::KeypointSet;
using KVT::MakeTiePointsEngine;
using lvx::testing::readFile;
using lvx::testing::runTool;
using lvx::testing::TempDir;
using lvx::testing::ToolRun;
using Matches = std::vector<KeypointMatch>;

// Two strips of six photos give the 12 photos that the expected output and the statistics file
// count. The lower bounds on track counts further down, such as 300, are set against these 500
// points.
lvx::testing::SyntheticBlock smallBlock() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 500;
  options.pixelNoise = 0.3;
  return lvx::testing::makeSyntheticBlock(options);
}

ToolRun makeTiePoints(const std::string& arguments) {
  return runTool("MakeTiePoints " + arguments, KVT::MakeTiePoints);
}

// Which original tie point each (photo, pixel) stands for.
std::map<std::tuple<int32_t, double, double>, size_t> pointOfMeasure(const Calib& at) {
  // Coordinates are rounded to float and back because the lookups compare them exactly: a measure
  // that went through single precision matches only a key rounded the same way. A lookup with at()
  // throws for a pixel that belongs to no original point, which fails the test.
  std::map<std::tuple<int32_t, double, double>, size_t> index;
  for (size_t t = 0; t < at.tiePoints.size(); ++t)
    for (const auto& m : at.tiePoints[t].measures)
      index[{m.photoId, double(float(m.x)), double(float(m.y))}] = t;
  return index;
}

TEST(MakeTiePoints, RecoversTheTracksOfASyntheticBlock) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  const lvx::testing::SyntheticBlock block = smallBlock();
  Calib at = block.calib;
  // The keypoint files must exist before the run, and they are written while the block still has
  // its original tie points, from which the keypoints come.
  lvx::testing::writeSyntheticKeypoints(at, dir.path(), {1, 6, 200});
  // Built from the untouched block, since the tie points of the working copy are about to be
  // overwritten.
  const auto truth = pointOfMeasure(block.calib);
  size_t seenThrice = 0;
  // Points seen in fewer than three photos cannot come back, because a tie point needs three
  // photos by default; they are left out of the expected yield.
  for (const CalibPoint& p : block.calib.tiePoints) seenThrice += p.measures.size() >= 3;
  at.tiePoints = {CalibPoint()};  // replaced by the run

  // The tool finds this object through its handle and changes it in place, so the results are read
  // from it afterwards without any file being loaded.
  KVT::ObjectRegistration handle(at);
  const ToolRun run = makeTiePoints("--input " + handle.text() + " --export_tracks --report_stat");
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::string time = "\\d\\d:\\d\\d:\\d\\ds";
  const std::string histogram = "(\\d+\ttracks of size \\d+\n){11}\n";
  // The whole output must match, not just a part of it. Counts and times vary and are left open,
  // while the layout is fixed: 51 stars for a full progress bar and 11 histogram lines, for
  // lengths 0 to 9 and for 10 or more.
  const std::regex expected(
      "\\[Loading keypoints\\] 12 files and \\d+ keypoints loaded in " + time + "\n" +
      "\\[Matching pairs\\] \\d+ \n0%   10   20   30   40   50   60   70   80   90   100%\n"
      "\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|----\\|\n\\*{51}\n"
      "- \\d+ pairs matched in " +
      time +
      "\n\\d+ initial matches\n\\d+ unique matches\n"
      "\\d+ symmetric matches\n\nTracks before filtering: #\\d+\n" +
      histogram + "\\[Triangulating tracks\\] - \\d+ tracks triangulated in " + time +
      "\n"
      "\\*Tracks: \\d+ -> \\d+\n\\d+\tvalids tracks\n\\d+\ttracks too short\n"
      "\\d+\ttracks inconsistent\n\\d+\ttracks untriangulable\n\\d+\ttracks ill-conditioned\n"
      "0\ttracks considered as photo outlier\n\nTracks after filtering: #\\d+\n" +
      histogram +
      "=+\nGraph of photos report \\(two photos are linked if sharing at least 3 points\\)\n"
      "=+\nHistogram of number of links per photo: [0-9:]+\n=+\n");
  EXPECT_TRUE(std::regex_match(run.body(), expected)) << run.body();

  // Every track is one original point, most points seen three times or more come back, in place,
  // with their colour.
  ASSERT_GT(at.tiePoints.size(), seenThrice * 8 / 10);
  // The first measure decides which original point the track stands for, and the other measures
  // must agree with it. One wrong match inside a track is therefore enough to fail.
  for (const CalibPoint& p : at.tiePoints) {
    ASSERT_GE(p.measures.size(), 3u);
    const size_t original = truth.at({p.measures[0].photoId, p.measures[0].x, p.measures[0].y});
    for (const auto& m : p.measures) {
      EXPECT_EQ(truth.at({m.photoId, m.x, m.y}), original);
      EXPECT_EQ(m.keypointIndex, -1);
    }
    EXPECT_LT(KVT::norm(KVT::operator-(p.position, block.calib.tiePoints[original].position)), 0.5);
    // A point's colour derives from its index modulo 256: point 300 gives 44, 88 and 132.
    // Averaging equal colours over the photos leaves them unchanged, so the exact value is
    // expected.
    EXPECT_EQ(p.flags, (std::array<uint8_t, 3>{uint8_t(original % 256), uint8_t(2 * original % 256),
                                               uint8_t(3 * original % 256)}));
    EXPECT_TRUE(p.name.empty());
  }
  EXPECT_EQ(readFile(dir / "MakeTiePoints_stat.cout"),
            "photos 12\ntie_points " + std::to_string(at.tiePoints.size()) + "\n");
  const std::string tracks = readFile(dir / "tracks.xml");
  EXPECT_EQ(tracks.rfind("<tracks>\n\t<track>\n\t\t<v x=\"", 0), 0u);
  size_t trackElements = 0;
  // The search restarts one character after the last hit; without the increment it would find the
  // same element for ever.
  for (size_t pos = 0; (pos = tracks.find("\t<track>\n", pos)) != std::string::npos; ++pos)
    ++trackElements;
  EXPECT_EQ(trackElements, std::min<size_t>(at.tiePoints.size(), 511));
}

// Four photos 2 m apart along x looking down z, and points 20 m away whose keypoint k is the
// exact projection of point k in every photo (keypoint k + 100: 50 pixels to the right).
struct Fixture {
  // The engine keeps a pointer to this member, so a fixture must stay where it was built: a copy's
  // engine would still work on the original's photos.
  Calib at;
  std::vector<KVT::Vec3> points;
  MakeTiePointsEngine engine;

  // Photo ids run from 1 to 4 while positions in the lists run from 0 to 3, so the keypoints of
  // photo 1 are in set 0.
  explicit Fixture(int pointCount = 30) : at(lvx::testing::fourPhotosAlongX(1)) {
    for (int k = 0; k < pointCount; ++k)
      points.push_back({-4 + 0.4 * k, -3 + 0.2 * k, 20 + 0.1 * k});
    for (int i = 0; i < 4; ++i) {
      KeypointSet set;
      // One range covers all keypoints of the set, the exact projections and their shifted copies:
      // 0 to 60 for 30 points.
      set.typeOffsets = {0, 2 * pointCount};
      // The shift is the outer loop, so the exact projections take indices 0 to pointCount - 1 and
      // the shifted copy of keypoint k is k + pointCount: with 30 points, keypoint 42 lies 50
      // pixels to the right of keypoint 12.
      for (int shift : {0, 50})
        for (int k = 0; k < pointCount; ++k) {
          double depth = 0;
          KVT::Vec2 p = at.projectWithPose(at.photos[i], points[k], depth);
          set.positions.push_back({p[0] + shift, p[1]});
          // Each photo has its own colour, so a track's mean colour shows which photos contributed
          // to it.
          set.colours.push_back({uint8_t(10 + i), uint8_t(20 + i), uint8_t(30 + i)});
        }
      engine.keypointSets.push_back(set);
    }
    engine.at = &at;
    engine.inlierThresholdRatio = 0.009;
  }
  // Matches (k, k) of points `first` to `last` between two photos.
  void match(int a, int b, int first, int last, int shiftB = 0) {
    // Both bounds are included, so 0 to 14 makes 15 matches. Repeated calls for one pair extend
    // its list, and shiftB moves the index in the second photo, which lets a test point at the
    // shifted copies.
    auto& list = engine.forwardMatches[{a, b}];
    for (int k = first; k <= last; ++k) list.push_back({uint32_t(k), uint32_t(k + shiftB)});
  }
  // Gives the photo ids of each track in measure order, with repetitions kept so that a photo
  // occurring twice stays visible. Building the tracks empties the keypoint sets and the match
  // lists, so call this once per fixture and copy any keypoint needed later beforehand.
  std::vector<std::vector<int32_t>> trackPhotos() {
    lvx::testing::Quiet quiet;
    engine.buildTracks();
    quiet.finish();
    std::vector<std::vector<int32_t>> out;
    for (const CalibPoint& p : at.tiePoints) {
      std::vector<int32_t> ids;
      for (const auto& m : p.measures) ids.push_back(m.photoId);
      out.push_back(ids);
    }
    return out;
  }
};

using Tracks = std::vector<std::vector<int32_t>>;

// The default minimum is 15 matches. With 14 between photos 2 and 3 that pair is dropped whole,
// photos 1 and 2 remain alone, and no triplet is left to make even one track.
TEST(BuildTracks, PairsNeedTheMinimumNumberOfMatches) {
  Fixture f;
  f.match(1, 2, 0, 14);
  f.match(2, 3, 0, 14);
  EXPECT_EQ(f.trackPhotos(), Tracks(15, {1, 2, 3}));
  Fixture g;
  g.match(1, 2, 0, 14);
  g.match(2, 3, 0, 13);
  EXPECT_EQ(g.trackPhotos(), Tracks{});
}

// With 30 matches the pair passes the minimum, so the lack of a third photo is what prevents the
// tracks. The run must also release its keypoints and matches when it finds nothing.
TEST(BuildTracks, TwoPhotosAloneMakeNoTrack) {
  Fixture f;
  f.match(1, 2, 0, 29);
  EXPECT_EQ(f.trackPhotos(), Tracks{});
  EXPECT_TRUE(f.engine.keypointSets.empty());
  EXPECT_TRUE(f.engine.forwardMatches.empty());
}

// All pairs go through photo 1, so the triplets are (1, 2, 3), (1, 2, 4) and (1, 3, 4). They share
// keypoints, and joining these gives one track of four photos instead of three tracks of three.
TEST(BuildTracks, TripletsSharingKeypointsJoinIntoOneTrack) {
  Fixture f;
  f.match(1, 2, 0, 19);
  f.match(1, 3, 0, 19);
  f.match(1, 4, 0, 19);
  // Copied now because building the tracks empties the keypoint sets.
  const KVT::Vec2 third = f.engine.keypointSets[2].positions[0];
  EXPECT_EQ(f.trackPhotos(), Tracks(20, {1, 2, 3, 4}));
  // Measures in node order, at the keypoints' positions as loaded; the first track is point 0's.
  const KVT::ImageMeasure& m = f.at.tiePoints[0].measures[2];
  EXPECT_EQ(m.photoId, 3);
  EXPECT_EQ(m.x, third[0]);
  EXPECT_EQ(m.y, third[1]);
  EXPECT_EQ(m.keypointIndex, -1);
  // The colour is the truncated mean: (10 + 11 + 12 + 13) / 4 = 11, and so on.
  EXPECT_EQ(f.at.tiePoints[0].flags, (std::array<uint8_t, 3>{11, 21, 31}));
}

TEST(BuildTracks, TriplesThatDoNotReprojectAreRejected) {
  // Keypoint k + 30 of photo 3 lies 50 pixels off point k's projection (the threshold is 9).
  Fixture f;
  f.match(1, 2, 0, 19);
  f.match(2, 3, 0, 9);
  // The pair (2, 3) thus has 20 matches and passes the minimum of 15, so the ten missing tracks
  // are lost to the reprojection check and not to the match count.
  f.match(2, 3, 10, 19, 30);
  EXPECT_EQ(f.trackPhotos(), Tracks(10, {1, 2, 3}));
}

TEST(BuildTracks, TwoKeypointsOfOnePhotoInOneTrackAreDroppedByTheFilter) {
  Fixture f;
  f.match(1, 2, 0, 19);
  f.match(2, 3, 0, 19);
  f.match(1, 4, 0, 19);
  // Photo 1's keypoint 30 lies 2 pixels from its keypoint 0 and is matched to photo 4's keypoint 0:
  // point 0's track gets two keypoints of photo 1.
  f.engine.keypointSets[0].positions[30] = f.engine.keypointSets[0].positions[0];
  f.engine.keypointSets[0].positions[30][0] += 2;
  f.engine.forwardMatches[KVT::PhotoPair(1, 4)].push_back({30, 0});
  // This pair is what brings keypoint 30 in: photo 4's keypoint 0 leads to photo 2's keypoint 0,
  // giving the triple (30, 0, 0) beside (0, 0, 0). Both share the keypoints of photos 2 and 4, so
  // they join into one track.
  f.match(2, 4, 0, 19);
  const Tracks tracks = f.trackPhotos();
  ASSERT_FALSE(tracks.empty());
  const auto doubled = std::find_if(tracks.begin(), tracks.end(), [](const auto& t) {
    return std::count(t.begin(), t.end(), 1) == 2;
  });
  ASSERT_NE(doubled, tracks.end());
  const size_t before = f.at.tiePoints.size();
  // Once both measures of photo 1 are gone, three photos remain, which just meets this minimum;
  // with 4 the track would be lost.
  f.engine.nbPhotos = 3;
  f.engine.threads = 2;
  lvx::testing::Quiet quiet;
  f.engine.filterTracks();
  quiet.finish();
  // The doubled track keeps photos 2, 3 and 4 once each; nothing else is lost.
  EXPECT_EQ(f.at.tiePoints.size(), before);
  for (const CalibPoint& p : f.at.tiePoints) {
    std::set<int32_t> ids;
    // The insertion reports false for an id already present, so a photo occurring twice in a track
    // fails here.
    for (const auto& m : p.measures) EXPECT_TRUE(ids.insert(m.photoId).second);
  }
}

TEST(TripletMatches, ChainsTwoOfTheThreePairs) {
  MakeTiePointsEngine engine;
  // (a, b) = (1, 2), (a, c) = (1, 3), (b, c) = (2, 3).
  engine.forwardMatches[{1, 2}] = {{0, 10}, {0, 11}, {1, 12}};
  engine.forwardMatches[{1, 3}] = {{0, 20}, {5, 25}};
  engine.forwardMatches[{2, 3}] = {{12, 22}, {12, 23}, {14, 25}, {16, 25}};
  std::set<KVT::KeypointTriple> triples;
  engine.tripletMatches({1, 2, 3}, triples);
  EXPECT_EQ(triples, (std::set<KVT::KeypointTriple>{
                         {0, 10, 20},  // (a, b) then (a, c): a's first match in b
                         {1, 12, 22},  // (a, b) then (b, c): b's first match in c
                         {5, 16, 25},  // (a, c) then (b, c): c's last match in b
                     }));
  // Without the (a, b) list only the third join is made.
  engine.forwardMatches.erase({1, 2});
  triples.clear();
  engine.tripletMatches({1, 2, 3}, triples);
  EXPECT_EQ(triples, (std::set<KVT::KeypointTriple>{{5, 16, 25}}));
}

TEST(MergeTrackNodes, UnionBySizeWithPathHalving) {
  // Each node starts as its own parent in a group of size 1. Only the size held at a group's root
  // is meaningful after merges.
  std::vector<uint32_t> parent{0, 1, 2, 3, 4}, size(5, 1);
  KVT::mergeTrackNodes(parent, size, 0, 1);  // equal sizes: 1 joins 0
  EXPECT_EQ(parent[1], 0u);
  KVT::mergeTrackNodes(parent, size, 2, 1);  // 2 (size 1) joins 0 (size 2)
  EXPECT_EQ(parent[2], 0u);
  EXPECT_EQ(size[0], 3u);
  KVT::mergeTrackNodes(parent, size, 3, 4);
  KVT::mergeTrackNodes(parent, size, 4, 2);  // 3's group (2) joins 0's (3)
  EXPECT_EQ(parent[3], 0u);
  EXPECT_EQ(size[0], 5u);
  // Merging a group with itself must be recognised: adding the root's size to itself would turn 5
  // into 10.
  KVT::mergeTrackNodes(parent, size, 4, 1);  // same group: nothing
  EXPECT_EQ(size[0], 5u);
}

TEST(KeepUniqueMatches, KeypointsAtOnePositionCollapseOntoTheLowest) {
  Fixture f(4);
  // Photo 1's keypoint 2 sits where its keypoint 0 is; photo 2's keypoint 3 where its 1 is.
  f.engine.keypointSets[0].positions[2] = f.engine.keypointSets[0].positions[0];
  f.engine.keypointSets[1].positions[3] = f.engine.keypointSets[1].positions[1];
  // With 2 replaced by 0 in photo 1 and 3 by 1 in photo 2, the list becomes (0, 1), (0, 1), (3,
  // 0), (0, 1), of which two differ.
  f.engine.forwardMatches[KVT::PhotoPair(1, 2)] = {{2, 3}, {0, 1}, {3, 0}, {2, 1}};
  // Backward matches name the second photo's keypoint first, so (3, 2) becomes (1, 0) and
  // coincides with the other entry.
  f.engine.backwardMatches[KVT::PhotoPair(1, 2)] = {{3, 2}, {1, 0}};
  // Without photos there are no positions to compare, yet plain repetitions still collapse.
  f.engine.forwardMatches[KVT::PhotoPair(7, 9)] = {{5, 5}, {5, 5}};  // photos missing from the AT
  f.engine.backwardMatches[KVT::PhotoPair(7, 9)] = {};
  const auto printed = lvx::testing::capture([&] { f.engine.keepUniqueMatches(); });
  EXPECT_EQ(f.engine.forwardMatches[KVT::PhotoPair(1, 2)], (Matches{{0, 1}, {3, 0}}));
  EXPECT_EQ(f.engine.backwardMatches[KVT::PhotoPair(1, 2)], (Matches{{1, 0}}));
  EXPECT_EQ(f.engine.forwardMatches[KVT::PhotoPair(7, 9)], (Matches{{5, 5}}));
  // The total covers both directions: two forward and one backward for the first pair, one forward
  // for the second.
  EXPECT_EQ(printed.out, "4 unique matches\n");

  // A forward match (a, b) survives only if (b, a) is among the backward ones. (0, 1) has its (1,
  // 0), while (3, 0) lacks (0, 3) and (5, 5) faces an empty list, so one match remains. The
  // backward lists are emptied afterwards.
  const auto symmetric = lvx::testing::capture([&] { f.engine.filterSymmetricMatches(); });
  EXPECT_EQ(f.engine.forwardMatches[KVT::PhotoPair(1, 2)], (Matches{{0, 1}}));
  EXPECT_TRUE(f.engine.backwardMatches[KVT::PhotoPair(1, 2)].empty());
  EXPECT_TRUE(f.engine.backwardMatches[KVT::PhotoPair(7, 9)].empty());
  EXPECT_EQ(symmetric.out, "1 symmetric matches\n");
}

TEST(PixelThreshold, ShareOfTheLargerSideWithAFloorOfTwoPixels) {
  KVT::Camera camera;
  camera.width = 6000;
  camera.height = 4000;
  EXPECT_DOUBLE_EQ(KVT::pixelThreshold(camera, 0.009), 54);
  EXPECT_DOUBLE_EQ(KVT::pixelThreshold(camera, 0.009 * 0.5), 27);
  camera.width = 200;
  camera.height = 150;
  // The share alone would be 200 * 0.009 = 1.8 pixels, so the floor applies.
  EXPECT_DOUBLE_EQ(KVT::pixelThreshold(camera, 0.009), 2);
}

TEST(PairRelation, EpipolarLinesPassThroughTheMatchingPoints) {
  Fixture f;
  const auto Pa = f.at.projectionMatrix(f.at.photos[0]);
  const auto Pb = f.at.projectionMatrix(f.at.photos[2]);
  const std::optional<KVT::PairRelation> r = KVT::pairRelation(*Pa, *Pb);
  ASSERT_TRUE(r.has_value());
  for (int k = 0; k < 30; k += 7) {
    const KVT::Vec2 a = f.engine.keypointSets[0].positions[k];
    const KVT::Vec2 b = f.engine.keypointSets[2].positions[k];
    const KVT::Vec3 line = r->F * KVT::Vec3{a[0], a[1], 1};
    // Dividing by the length of the line's first two coefficients turns the residual into a
    // distance in pixels, so the tolerance means the same for every line.
    EXPECT_NEAR((line[0] * b[0] + line[1] * b[1] + line[2]) / std::hypot(line[0], line[1]), 0,
                1e-6);
    const KVT::Vec3 back = r->F.transposed() * KVT::Vec3{b[0], b[1], 1};
    EXPECT_NEAR((back[0] * a[0] + back[1] * a[1] + back[2]) / std::hypot(back[0], back[1]), 0,
                1e-6);
  }
  // Sideways motion: both epipoles at infinity along the rows.
  EXPECT_NEAR(r->epipoleB[2], 0, 1e-9);
  EXPECT_NEAR(r->epipoleB[1], 0, 1e-9);
  EXPECT_FALSE(KVT::pairRelation(KVT::Affine_3(), *Pb).has_value());
  KVT::Affine_3 flat = *Pa;
  // With its first column zero the 3 x 3 block cannot be inverted, so the projection has no single
  // centre and hence no epipole.
  flat.matrix(0, 0) = flat.matrix(1, 0) = flat.matrix(2, 0) = 0;  // singular left block
  EXPECT_FALSE(KVT::pairRelation(flat, *Pb).has_value());
}

TEST(PrintTrackHistogram, CountsLengthsUpToTenAndMore) {
  // The third track stays empty and is counted under length 0; the one of 12 measures falls into
  // the last line, which stands for 10 or more.
  std::vector<CalibPoint> tracks(3);
  tracks[0].measures.resize(3);
  tracks[1].measures.resize(12);
  const auto printed = lvx::testing::capture([&] { KVT::printTrackHistogram(tracks, "T: #"); });
  std::string expected = "\nT: #3\n";
  for (int k = 0; k <= 10; ++k)
    expected += std::string(k == 0 || k == 3 || k == 10 ? "1" : "0") + "\ttracks of size " +
                std::to_string(k) + "\n";
  EXPECT_EQ(printed.out, expected + "\n");
}

TEST(ExportTracks, AtMost511TracksWithPaddedImageNames) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib at;
  MakeTiePointsEngine engine;
  engine.at = &at;
  EXPECT_TRUE(engine.exportTracks("tracks.xml"));
  EXPECT_EQ(readFile(dir / "tracks.xml"), "<tracks>\n</tracks>\n");
  at.tiePoints.resize(600);
  // Numbers are written with six significant digits, so 1234.5678 becomes 1234.57. Photo ids are
  // padded with zeros to eight digits, and a longer one such as 123456789 is kept whole.
  at.tiePoints[0].measures = {{-1, 12, 1234.5678, 56.5}, {-1, 123456789, 0.25, 1e-7}};
  EXPECT_TRUE(engine.exportTracks("tracks.xml"));
  const std::string text = readFile(dir / "tracks.xml");
  EXPECT_EQ(text.rfind("<tracks>\n\t<track>\n"
                       "\t\t<v x=\"1234.57\" y=\"56.5\" img=\"00000012.jpg\" />\n"
                       "\t\t<v x=\"0.25\" y=\"1e-07\" img=\"123456789.jpg\" />\n"
                       "\t</track>\n\t<track>\n\t</track>\n",
                       0),
            0u)
      << text.substr(0, 300);
  size_t elements = 0;
  for (size_t pos = 0; (pos = text.find("\t<track>\n", pos)) != std::string::npos; ++pos)
    ++elements;
  // The other tracks have no measures but are still written as empty elements, so they count
  // towards the limit.
  EXPECT_EQ(elements, 511u);
  // The export does not create missing folders; it reports the failure through its result.
  EXPECT_FALSE(engine.exportTracks((dir / "missing" / "tracks.xml").string()));
}

// A small synthetic block with its keypoint files in `dir`.
Calib blockWithKeypoints(const TempDir& dir) {
  Calib at = smallBlock().calib;
  lvx::testing::writeSyntheticKeypoints(at, dir.path());
  // Cleared after the keypoints are written, so that tie points found later can come only from a
  // run.
  at.tiePoints.clear();
  return at;
}

// A set makes the comparison independent of the order of the tracks, while the order of measures
// within a track and their exact coordinates still count.
std::set<std::vector<std::tuple<int32_t, double, double>>> trackSet(const Calib& at) {
  std::set<std::vector<std::tuple<int32_t, double, double>>> tracks;
  for (const CalibPoint& p : at.tiePoints) {
    std::vector<std::tuple<int32_t, double, double>> measures;
    for (const auto& m : p.measures) measures.emplace_back(m.photoId, m.x, m.y);
    tracks.insert(measures);
  }
  return tracks;
}

TEST(MakeTiePoints, TracksBeforeFilteringDoNotDependOnTheThreadCount) {
  TempDir dir;
  const Calib block = blockWithKeypoints(dir);
  std::vector<std::set<std::vector<std::tuple<int32_t, double, double>>>> results;
  // The thread count is global to the process and is restored after the loop, so that later tests
  // are not affected.
  const int before = omp_get_max_threads();
  for (int threads : {1, 16}) {
    omp_set_num_threads(threads);
    Calib at = block;
    MakeTiePointsEngine engine;
    engine.at = &at;
    // One slot per photo must exist before loading, as the sets are matched to the photos by
    // position.
    engine.keypointSets.resize(at.photos.size());
    lvx::testing::Quiet quiet;
    engine.loadKeypoints();
    engine.matchPairs();
    // The stages stop before the filter, so the comparison covers matching and track building
    // alone.
    engine.keepUniqueMatches();
    engine.filterSymmetricMatches();
    engine.buildTracks();
    quiet.finish();
    results.push_back(trackSet(at));
  }
  omp_set_num_threads(before);
  // Guards the comparison below: two empty results would be equal too.
  EXPECT_GT(results[0].size(), 300u);
  EXPECT_EQ(results[0], results[1]);
}

TEST(MakeTiePoints, FilesInAndOut) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib at = blockWithKeypoints(dir);
  // A placeholder that should not survive: the large number of tie points in the saved result
  // shows that they were replaced.
  at.tiePoints = {CalibPoint()};
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "AT1.bin", Calib::kAllSections));
  }
  const std::string input = readFile(dir / "AT1.bin");
  const ToolRun run = makeTiePoints("AT1.bin AT2.bin --threads 3");
  EXPECT_EQ(run.result, 0) << run.err;
  EXPECT_EQ(readFile(dir / "AT1.bin"), input);
  Calib result;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(result.load(dir / "AT2.bin", Calib::kAllSections, true));
  quiet.finish();
  EXPECT_GT(result.tiePoints.size(), 300u);
  EXPECT_EQ(result.photos.size(), at.photos.size());
  // No output: the input file is overwritten.
  EXPECT_EQ(makeTiePoints("--input AT1.bin").result, 0);
  EXPECT_NE(readFile(dir / "AT1.bin"), input);
}

TEST(MakeTiePoints, OptionsAndInputsThatStopTheRun) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib at = blockWithKeypoints(dir);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "AT.bin", Calib::kAllSections));
  }
  const std::string before = readFile(dir / "AT.bin");
  lvx::testing::writeFile(dir / "damaged.bin", before.substr(0, before.size() / 3));
  struct Case {
    std::string arguments;
    int result;
    std::string out;  // start of the tool's standard output
    std::string err;  // start of its error stream
  };
  // Parse errors go to the standard output, refused values and unknown handles to the error
  // stream. The value nan has its own case because it fails every ordered comparison, so a plain
  // test for being too small would let it pass. Help wins even when other valid arguments are
  // present.
  const Case cases[] = {
      {"--help", 0, "", ""},
      {"AT.bin out.bin --ratio 0.5 -h", 0, "", ""},
      {"AT.bin out.bin --frobnicate", 1, "unrecognised option '--frobnicate'\n", ""},
      {"AT.bin out.bin --ratio x", 1, "the argument ('x') for option '--ratio' is invalid\n", ""},
      {"AT.bin out.bin --nb_photos 1", 1, "", "Error: Invalid value 1 of option --nb_photos\n"},
      {"AT.bin out.bin --inlier_th_ratio -1", 1, "",
       "Error: Invalid value -1 of option --inlier_th_ratio\n"},
      {"AT.bin out.bin --inlier_th_ratio nan", 1, "",
       "Error: Invalid value nan of option --inlier_th_ratio\n"},
      {"AT.bin out.bin --grid_size 1000000000", 1, "",
       "Error: Invalid value 1000000000 of option --grid_size\n"},
      {"AT.bin out.bin --ratio 0", 1, "", "Error: Invalid value 0 of option --ratio\n"},
      {"AT.bin out.bin --nb_keys_max -2", 1, "",
       "Error: Invalid value -2 of option --nb_keys_max\n"},
      {"AT.bin out.bin --angle_min 180", 1, "", "Error: Invalid value 180 of option --angle_min\n"},
      {"missing.bin out.bin", 1, "Loading AT from \"missing.bin\": ", "Cannot open file"},
      {"damaged.bin out.bin", 1, "Loading AT from \"damaged.bin\": ", ""},
      {"0x out.bin", 1, "", "Error: \"0x\" is not the handle of an AT of this process\n"},
      {"AT.bin no-folder/out.bin", 1, "Loading AT from", "Cannot open file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = makeTiePoints(c.arguments);
    EXPECT_EQ(run.result, c.result);
    // Both texts are checked as prefixes, so an empty expected error checks nothing, as for the
    // damaged file. An empty expected output is stricter: the block below then requires the body
    // to be empty.
    EXPECT_EQ(run.body().rfind(c.out, 0), 0u) << run.body();
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    if (c.out.empty()) {
      EXPECT_EQ(run.body(), "");
    }
    // Checked for each case, the help requests included: a run that stops must not leave an output
    // file behind.
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
  EXPECT_EQ(readFile(dir / "AT.bin"), before);
  // A failed save keeps the previous output whole (its ".part" file cannot be made, even by root).
  lvx::testing::writeFile(dir / "out.bin", "previous");
  fs::create_directory(dir / "out.bin.part");
  const ToolRun blocked = makeTiePoints("AT.bin out.bin");
  EXPECT_EQ(blocked.result, 1);
  EXPECT_NE(blocked.err.find("Cannot open file \"out.bin\" for writing"), std::string::npos)
      << blocked.err;
  EXPECT_EQ(readFile(dir / "out.bin"), "previous");
}

TEST(MakeTiePoints, BlocksWithNothingToMatch) {
  TempDir dir;
  // No pairs: the message, result 0, the tie points kept.
  {
    Calib at = blockWithKeypoints(dir);
    at.pairs.clear();
    // Unlike a completed run, one that stops for lack of pairs must leave this tie point in place.
    at.tiePoints = {CalibPoint()};
    KVT::ObjectRegistration handle(at);
    const ToolRun run = makeTiePoints(handle.text());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.body(), "You need to run SelectCouples first! (no pairs found)\n");
    EXPECT_EQ(at.tiePoints.size(), 1u);
  }
  // No photo at all, pairs naming missing photos.
  {
    Calib at;
    // The pair list is not empty, so the run passes the check for missing pairs and must get
    // through all stages without a photo.
    at.pairs = {{1, 2}};
    KVT::ObjectRegistration handle(at);
    const ToolRun run = makeTiePoints(handle.text());
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_NE(run.body().find("0 files and 0 keypoints loaded"), std::string::npos);
    EXPECT_TRUE(at.tiePoints.empty());
  }
  // A missing keypoint file, a damaged one, a photo without pose, one with an undefined pose and
  // a pair of a missing photo: those photos take no part, the others are matched.
  {
    Calib at = blockWithKeypoints(dir);
    fs::remove(at.keypointsFilePath(at.photos[0]));
    const std::string damaged = at.keypointsFilePath(at.photos[1]).string();
    const std::string bytes = readFile(damaged);
    lvx::testing::writeFile(damaged, bytes.substr(0, bytes.size() / 2));
    at.photos[2].poseId = 999;
    // Pose 3 is that of photo 3, whose id is expected among the excluded ones below.
    at.poses[3].transform.rotation = KVT::Matrix_3();
    at.photos[4].cameraId = 999;
    at.pairs.insert({at.photos[5].id, 9999});
    KVT::ObjectRegistration handle(at);
    const ToolRun run = makeTiePoints(handle.text());
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_NE(
        run.body().find("Cannot load \"" + at.keypointsFilePath(at.photos[0]).string() + "\"\n"),
        std::string::npos)
        << run.body();
    EXPECT_NE(run.body().find("Cannot load \"" + damaged + "\"\n"), std::string::npos);
    // The count covers all photos of the block, including the two whose files could not be loaded.
    EXPECT_NE(run.body().find("12 files and"), std::string::npos);
    std::set<int32_t> excluded{at.photos[0].id, at.photos[1].id, at.photos[2].id, at.photos[3].id,
                               at.photos[4].id};
    // Seven of the twelve photos still take part, which explains a bound well below the 300 used
    // for the whole block.
    EXPECT_GT(at.tiePoints.size(), 50u);
    for (const CalibPoint& p : at.tiePoints)
      for (const auto& m : p.measures) EXPECT_EQ(excluded.count(m.photoId), 0u);
  }
}

}  // namespace
