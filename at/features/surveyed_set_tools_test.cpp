// The AT tools on the photo set with surveyed cameras (herz-jesus-p8, eight photos of a facade
// taken in a sequence): keypoints, pairs, tie points and the block, checked against the survey.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>

#include "at/base/tool_testing.h"
#include "at/features/extract_blocks.h"
#include "at/features/extract_keys.h"
#include "at/features/keypoint_file.h"
#include "at/features/make_tie_points.h"
#include "at/features/make_tie_points_internal.h"
#include "at/features/select_couples.h"
#include "at/features/select_couples_internal.h"
#include "core/path_utils.h"
#include "data/calib.h"
#include "data/grey_image.h"
#include "data/image_file.h"
#include "data/object_handles.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::operator*;
using KVT::Calib;
using KVT::CalibPoint;
using lvx::testing::readFile;
using lvx::testing::runTool;
using lvx::testing::TempDir;
using lvx::testing::ToolRun;
using PairSet = std::set<std::pair<int32_t, int32_t>>;

// Capture groups 1 to 4 hold the id, the keypoint total and the counts of the two types; the test
// below reads them by these numbers, so a new group must go after them. The closing newline lets
// the pattern repeat for consecutive lines.
const std::string kPhotoLine =
    "Id=(\\d+) NbKP=(\\d+) Type=\\[(\\d+) (\\d+) \\]( Tilt=[0-9.]+)? Time=[0-9.e-]+\n";

// The seven pairs (0, 1) to (6, 7), smaller id first. Lookups in a block's pairs compare both
// numbers in order, so a pair stored as (1, 0) would not be found.
PairSet neighbours() {
  PairSet pairs;
  for (int32_t i = 0; i < 7; ++i) pairs.insert({i, i + 1});
  return pairs;
}

// The block of the surveyed photos with its keypoint files, made once for all tests: its AT has
// the surveyed poses and no pairs or tie points.
class SurveyedSet : public ::testing::Test {
 protected:
  // Runs once before the first test. When the photos are absent it returns early and both pointers
  // stay null, which SetUp and TearDownTestSuite must cope with. A failed extraction is only
  // stored here; SetUp reports it for each test.
  static void SetUpTestSuite() {
    block_ = lvx::testing::herzJesusBlock();
    if (!block_) return;
    folder_ = new TempDir;
    Calib& at = block_->calib;
    at.baseDirectory = folder_->path();  // the photos' paths are absolute
    // Each photo gets its own file name because its id is part of the hashed string. The names
    // must be set before the tool runs, since they tell where its results are found afterwards.
    for (KVT::Photo& photo : at.photos)
      photo.keypointsFileName =
          "keypoints/" +
          KVT::hashedSubPath("k" + std::to_string(photo.id) + "0123456789abcdef", "bin").string();
    at.pairs.clear();
    at.tiePoints.clear();
    KVT::ObjectRegistration handle(at);
    extraction_ = new ToolRun(runTool("ExtractKeys --input " + handle.text(), KVT::ExtractKeys));
  }
  // If the photos were absent both pointers are still null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete extraction_;
    delete folder_;
  }
  // The skip returns from SetUp at once, so the null extraction_ is not dereferenced when the
  // photos are absent.
  void SetUp() override {
    if (!block_) GTEST_SKIP() << "the shared photo sets are absent";
    ASSERT_EQ(extraction_->result, 0) << extraction_->err;
  }
  // The block is shared by all tests and handed out as const. A test that runs a tool which
  // changes the block must register a copy, or later tests would start from its results.
  static const Calib& at() { return block_->calib; }
  static const std::vector<lvx::testing::SurveyedCamera>& surveys() { return block_->surveys; }

  static std::optional<lvx::testing::SurveyedBlock> block_;
  static TempDir* folder_;
  static ToolRun* extraction_;
};

std::optional<lvx::testing::SurveyedBlock> SurveyedSet::block_;
TempDir* SurveyedSet::folder_ = nullptr;
ToolRun* SurveyedSet::extraction_ = nullptr;

TEST_F(SurveyedSet, ExtractKeysWritesOneFilePerPhoto) {
  const std::string body = extraction_->body();
  // The whole output must match, so an extra warning or a ninth photo line fails. The time pattern
  // also limits the run to less than ten minutes.
  EXPECT_TRUE(std::regex_match(
      body, std::regex("Starting extraction\\. Total system memory: \\d+MB\\. Available system "
                       "memory: \\d+MB\\.\n(" +
                       kPhotoLine + "){8}8 photos processed in 00:0\\d:\\d\\ds\n")))
      << body;
  const std::regex line(kPhotoLine);
  // Keyed by id, so the photos may be reported in any order. A repeated id would overwrite its
  // entry, and the size check below therefore proves eight different ids.
  std::map<int32_t, std::array<size_t, 3>> reported;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), line); it != std::sregex_iterator();
       ++it)
    reported[std::stoi((*it)[1])] = {std::stoul((*it)[2]), std::stoul((*it)[3]),
                                     std::stoul((*it)[4])};
  ASSERT_EQ(reported.size(), 8u);
  for (const KVT::Photo& photo : at().photos) {
    SCOPED_TRACE(photo.imagePath);
    const fs::path path = at().keypointsFilePath(photo);
    // The hashed path puts each file in a folder with a two-character name.
    EXPECT_EQ(path.parent_path().filename().string().size(), 2u);
    std::vector<KVT::Keypoint> keypoints;
    std::vector<KVT::KeypointColour> colours;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(KVT::loadKeypointRecords(keypoints, colours, width, height, path));
    EXPECT_EQ(width, 3072);
    EXPECT_EQ(height, 2048);
    const auto& counts = reported[photo.id];
    EXPECT_EQ(keypoints.size(), counts[0]);
    EXPECT_GT(counts[0], 2000u);
    // Keypoints are counted as type 0 or anything else, so the second reported count must equal
    // the remainder.
    size_t type0 = 0;
    for (const KVT::Keypoint& k : keypoints) {
      EXPECT_TRUE(k.x >= 0 && k.y >= 0 && k.x < 3072 && k.y < 2048);
      type0 += k.type == 0;
    }
    EXPECT_EQ(type0, counts[1]);
    EXPECT_EQ(keypoints.size() - type0, counts[2]);
    // The colours come from the photo reduced by 4.
    KVT::RgbImage image;
    ASSERT_TRUE(KVT::loadImage(image, at().absoluteImagePath(photo)));
    const KVT::RgbImage reduced = KVT::reduceImage(image, 4);
    size_t wrong = 0;
    for (size_t k = 0; k < keypoints.size(); ++k) {
      // The position is scaled by a quarter and truncated, not rounded: x = 1001.5 gives 250.375
      // and so column 250. Since x is below 3072, the column stays below 768.
      const KVT::Rgb8 c = reduced(int(0.25f * keypoints[k].x), int(0.25f * keypoints[k].y));
      wrong += !(c.r == colours[k].r && c.g == colours[k].g && c.b == colours[k].b);
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(SurveyedSet, SelectCouplesPicksTheNeighbours) {
  // Each neighbouring pair is linked more strongly than every pair three or more photos apart.
  KVT::PairScores weights;
  lvx::testing::Quiet quiet;
  ASSERT_TRUE(KVT::computeLinkWeights(at(), 1000, 4, 6, 5, weights));
  quiet.finish();
  // Of the 28 pairs, 7 are neighbours and 15 are three or more apart. The 6 pairs two apart enter
  // neither extreme, as their links may fall on either side.
  double weakestNeighbour = 1e300, strongestFar = 0;
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = i + 1; j < 8; ++j) {
      if (j == i + 1) weakestNeighbour = std::min(weakestNeighbour, weights(i, j));
      if (j >= i + 3) strongestFar = std::max(strongestFar, weights(i, j));
    }
  EXPECT_GT(weakestNeighbour, strongestFar);
  std::cout << "weakest neighbouring link " << weakestNeighbour << ", strongest link of photos "
            << "three or more apart " << strongestFar << std::endl;

  TempDir dir;
  // The statistics file is read from this folder after the run, so the folder has to be the
  // working directory while the tool runs.
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  std::vector<PairSet> selections;
  // The thread count must not affect the selection. Each run gets a fresh copy, so the second
  // cannot inherit pairs from the first.
  for (int threads : {1, 16}) {
    Calib copy = at();
    KVT::ObjectRegistration handle(copy);
    const ToolRun run = runTool("SelectCouples --input " + handle.text() + " --report_stat --omp " +
                                    std::to_string(threads),
                                KVT::SelectCouples);
    EXPECT_EQ(run.result, 0) << run.err;
    selections.push_back(copy.pairs);
    for (const auto& pair : neighbours()) EXPECT_EQ(copy.pairs.count(pair), 1u);
    EXPECT_EQ(readFile(dir / "SelectCouples_stat.log"),
              "photos 8\npairs " + std::to_string(copy.pairs.size()) + "\n");
  }
  EXPECT_EQ(selections[0], selections[1]);
  Calib copy = at();
  KVT::ObjectRegistration handle(copy);
  // Every photo is paired with every other: 8 * 7 / 2 = 28.
  EXPECT_EQ(runTool("SelectCouples " + handle.text() + " --all", KVT::SelectCouples).result, 0);
  EXPECT_EQ(copy.pairs.size(), 28u);
}

// Distance of pixel b to the epipolar line of pixel a, from the survey's numbers.
double epipolarDistance(const lvx::testing::SurveyedCamera& ca,
                        const lvx::testing::SurveyedCamera& cb, const KVT::Vec2& a,
                        const KVT::Vec2& b) {
  // Two points of a's ray, seen by b: the line through their images.
  const auto near =
      lvx::testing::surveyedProjection(cb, lvx::testing::surveyedBackProjection(ca, a[0], a[1], 2));
  // Any two distinct points of the ray give the same line. Taking them far apart, at 2 and 60,
  // keeps the line's direction well defined.
  const auto far = lvx::testing::surveyedProjection(
      cb, lvx::testing::surveyedBackProjection(ca, a[0], a[1], 60));
  const double dx = far.u - near.u, dy = far.v - near.v;
  // The cross product divided by the line's length. With near (0, 0), far (10, 0) and b (5, 3) it
  // is |0 * 5 - 10 * 3| / 10 = 3. If both images coincide the result is not a number, which the
  // caller's "<= 2" counts as a miss.
  return std::abs(dy * (b[0] - near.u) - dx * (b[1] - near.v)) / std::hypot(dx, dy);
}

TEST_F(SurveyedSet, MakeTiePointsFindsTracksWhereTheSurveySeesThem) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib at = SurveyedSet::at();
  at.pairs = neighbours();
  // Six more pairs, two photos apart, so that each run of three consecutive photos has matches for
  // all three of its pairs.
  for (int32_t i = 0; i + 2 < 8; ++i) at.pairs.insert({i, i + 2});

  // The symmetric matches of each neighbouring pair lie on the survey's epipolar lines.
  {
    // The engine works on its own copy, which leaves `at` untouched for the complete tool run
    // below.
    Calib copy = at;
    KVT::MakeTiePointsEngine engine;
    engine.at = &copy;
    // There is one set per photo position. The checks below index these sets and the surveys by
    // photo id, which relies on the ids being 0 to 7 in order.
    engine.keypointSets.resize(copy.photos.size());
    lvx::testing::Quiet quiet;
    // Each step works on the result of the one before. The sequence stops short of buildTracks,
    // which would empty the matches and keypoints inspected below.
    engine.loadKeypoints();
    engine.matchPairs();
    engine.keepUniqueMatches();
    engine.filterSymmetricMatches();
    quiet.finish();
    for (const auto& pair : neighbours()) {
      const auto& matches = engine.forwardMatches.at(pair);
      ASSERT_GT(matches.size(), 300u);
      size_t near = 0;
      for (const KeypointMatch& m : matches)
        near += epipolarDistance(surveys()[pair.first], surveys()[pair.second],
                                 engine.keypointSets[pair.first].positions[m.first],
                                 engine.keypointSets[pair.second].positions[m.second]) <= 2;
      // The bound is in whole matches: 301 matches need 301 * 88 / 100 = 264 near their line.
      EXPECT_GE(near, matches.size() * 88 / 100) << pair.first << "-" << pair.second;
    }
  }

  // `at` itself is registered this time, because its new tie points are examined in the rest of
  // the test.
  KVT::ObjectRegistration handle(at);
  const ToolRun run =
      runTool("MakeTiePoints --input " + handle.text() + " --export_tracks --report_stat",
              KVT::MakeTiePoints);
  ASSERT_EQ(run.result, 0) << run.err;
  std::cout << run.body();
  // This must stop the test on failure: the percentiles below index into the errors and need at
  // least one.
  ASSERT_GE(at.tiePoints.size(), 1000u);
  size_t measures = 0;
  std::map<std::pair<int32_t, int32_t>, size_t> shared;
  std::vector<double> errors;
  for (const CalibPoint& p : at.tiePoints) {
    measures += p.measures.size();
    // Each pair of measures counts once for its two photos, so a track of 4 measures adds 6.
    // Ordering the ids makes the keys agree with neighbours(). The error is the distance from the
    // measure to the point projected with the surveyed camera, not the block's own pose.
    for (size_t i = 0; i < p.measures.size(); ++i) {
      for (size_t j = i + 1; j < p.measures.size(); ++j)
        ++shared[{std::min(p.measures[i].photoId, p.measures[j].photoId),
                  std::max(p.measures[i].photoId, p.measures[j].photoId)}];
      const auto seen =
          lvx::testing::surveyedProjection(surveys()[p.measures[i].photoId], p.position);
      errors.push_back(std::hypot(seen.u - p.measures[i].x, seen.v - p.measures[i].y));
    }
  }
  for (const auto& pair : neighbours()) EXPECT_GE(shared[pair], 300u) << pair.first;
  EXPECT_GE(double(measures) / at.tiePoints.size(), 3.5);
  std::sort(errors.begin(), errors.end());
  EXPECT_LE(errors[errors.size() / 2], 0.5);
  EXPECT_LE(errors[errors.size() * 9 / 10], 2.0);
  std::cout << at.tiePoints.size() << " tie points, median error " << errors[errors.size() / 2]
            << " px, 90th percentile " << errors[errors.size() * 9 / 10] << " px" << std::endl;
  EXPECT_EQ(readFile(dir / "MakeTiePoints_stat.cout"),
            "photos 8\ntie_points " + std::to_string(at.tiePoints.size()) + "\n");
  const std::string tracks = readFile(dir / "tracks.xml");
  EXPECT_EQ(std::count(tracks.begin(), tracks.end(), '\n') > 511, true);
  size_t elements = 0;
  // Stepping one character past each hit keeps the search moving. Closing tags do not match
  // because of their slash.
  for (size_t pos = 0; (pos = tracks.find("\t<track>\n", pos)) != std::string::npos; ++pos)
    ++elements;
  // The export stops at 511 tracks, and the block is known to have at least 1000.
  EXPECT_EQ(elements, 511u);
  EXPECT_TRUE(std::regex_search(tracks, std::regex("img=\"0000000\\d\\.jpg\" />")));

  // The block is connected; ExtractBlocks changes nothing.
  const Calib before = at;
  const ToolRun blocks =
      runTool("ExtractBlocks --points --input " + handle.text(), KVT::ExtractBlocks);
  EXPECT_EQ(blocks.result, 0);
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix.
  EXPECT_EQ(blocks.body().rfind("The graph of poses is connected\n", 0), 0u) << blocks.body();
  EXPECT_TRUE(at.tiePoints == before.tiePoints && at.photos == before.photos &&
              at.poses == before.poses && at.pairs == before.pairs);

  // Poses turned by 0.2 degrees and moved by 1 cm still give most of the tie points.
  Calib moved = SurveyedSet::at();
  moved.pairs = at.pairs;
  // The fixed seed repeats the same disturbance from run to run.
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  for (KVT::Pose& pose : moved.poses) {
    KVT::Vec3 axis{normal(random), normal(random), normal(random)};
    // Normalising three normal deviates gives a direction without a preferred axis; the shift
    // below is drawn the same way and scaled to length 0.01.
    axis = (1 / KVT::norm(axis)) * axis;
    const double a = 0.2 * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // The rotation matrix for angle a about a unit axis. It is a pure rotation only because the
    // axis was normalised first.
    const KVT::Matrix_3 turn = KVT::Matrix_3::fromRows(
        c + axis[0] * axis[0] * (1 - c), axis[0] * axis[1] * (1 - c) - axis[2] * s,
        axis[0] * axis[2] * (1 - c) + axis[1] * s, axis[1] * axis[0] * (1 - c) + axis[2] * s,
        c + axis[1] * axis[1] * (1 - c), axis[1] * axis[2] * (1 - c) - axis[0] * s,
        axis[2] * axis[0] * (1 - c) - axis[1] * s, axis[2] * axis[1] * (1 - c) + axis[0] * s,
        c + axis[2] * axis[2] * (1 - c));
    pose.transform.rotation = turn * pose.transform.rotation;
    KVT::Vec3 shift{normal(random), normal(random), normal(random)};
    pose.transform.center =
        KVT::operator+(pose.transform.center, (0.01 / KVT::norm(shift)) * shift);
  }
  KVT::ObjectRegistration movedHandle(moved);
  EXPECT_EQ(runTool("MakeTiePoints " + movedHandle.text(), KVT::MakeTiePoints).result, 0);
  EXPECT_GE(moved.tiePoints.size(), at.tiePoints.size() * 8 / 10);
}

}  // namespace
