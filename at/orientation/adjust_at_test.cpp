/*
 * Tests the drawing of tie point subsets directly, and the AdjustAT tool through its command line
 * on synthetic blocks. The tool gets either a file in a temporary folder, whose bytes are compared
 * before and after, or the handle of an AT in memory, which it changes in place. Relative file
 * names and the statistics log depend on the working directory being switched before the run. Many
 * checks look for literal text in the captured output, so rewording a message of the tool breaks
 * them.
 */
#include "at/orientation/adjust_at.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "at/base/tool_testing.h"
#include "at/orientation/adjust_at_internal.h"
#include "data/calib.h"
#include "data/object_handles.h"
#include "testing/scoped_variable.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"
#include "testing/working_directory.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::Calib;
using KVT::CalibPoint;
using lvx::testing::readFile;
using lvx::testing::runTool;
using lvx::testing::TempDir;
using lvx::testing::ToolRun;

// Twelve photos with 0.5 pixel of noise. The default threshold of 2 pixels is four times that, so
// few points should exceed it unless an outlier fraction is given.
Calib block(int tiePoints = 1000, double outliers = 0) {
  lvx::testing::SyntheticBlockOptions o;
  o.strips = 2;
  o.photosPerStrip = 6;
  o.tiePoints = tiePoints;
  o.pixelNoise = 0.5;
  o.outlierFraction = outliers;
  return lvx::testing::makeSyntheticBlock(o).calib;
}

ToolRun adjust(const std::string& arguments) {
  return runTool("AdjustAT " + arguments, KVT::AdjustAT);
}

std::vector<CalibPoint> numbered(std::size_t n) {
  // Point i has 2 + i % 5 measures and its number as name.
  std::vector<CalibPoint> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i].name = std::to_string(i);
    // Only the number of measures matters to the drawing, so their contents stay at the defaults.
    // The counts run from 2 to 6, which gives many ties among 1000 points.
    points[i].measures.resize(2 + i % 5);
  }
  return points;
}

// For 7 of 10 points, k is trunc(3.5) = 3: the three best observed points and three of the other
// seven make a subset of 6, and 4 remain.
TEST(DrawTiePointSubset, HalfBestObservedHalfRandom) {
  struct Case {
    std::size_t n;
    std::uint64_t m;
    std::size_t subset;
  };
  // m = 750 of 1000 (cross_validation 0.25); m = 799 (0.2 held in single precision: 1000 x
  // (1 - 0.2f) = 799.99999702); an odd m loses one; m = 1 leaves nothing.
  for (const Case& c :
       {Case{1000, 750, 750}, Case{1000, 799, 798}, Case{1000, 1, 0}, Case{10, 7, 6}}) {
    std::vector<CalibPoint> points = numbered(c.n), subset, remainder;
    drawTiePointSubset(points, subset, c.m, remainder);
    ASSERT_EQ(subset.size(), c.subset) << c.m;
    EXPECT_EQ(remainder.size(), c.n - c.subset) << c.m;
    // The last half of the subset are points with the most measures: none left out has more.
    const std::size_t k = c.subset / 2;
    // Higher than the 6 measures a point can have here. It stays at 99 when the subset is empty,
    // so that the comparison with the remainder then holds for every point.
    std::size_t leastOfBest = 99;
    for (std::size_t i = k; i < subset.size(); ++i)
      leastOfBest = std::min(leastOfBest, subset[i].measures.size());
    for (const CalibPoint& p : remainder) EXPECT_LE(p.measures.size(), leastOfBest);
    // Every point is in exactly one part.
    std::vector<std::string> names;
    for (const auto* part : {&subset, &remainder})
      for (const CalibPoint& p : *part) names.push_back(p.name);
    // unique only finds neighbouring duplicates, hence the sort. No duplicates and a total of n
    // together show that no point was lost or copied.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), c.n);
  }
}

// No file named missing.bin is created, so the result 0 shows that the help ends the run before
// the input is opened.
TEST(AdjustAT, HelpPrintsNothingAndOpensNothing) {
  const ToolRun run = adjust("--help --input missing.bin");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.body(), "");
}

TEST(AdjustAT, CrossValidationHoldsPointsBackAndReportsThem) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  struct Case {
    const char* share;
    std::size_t subset, kept, heldBack;
  };
  // 0.2 is held in single precision: 1000 x (1 - 0.2f) = 799.99999702 gives 799.
  for (const Case& c : {Case{"0.25", 750, 750, 250}, Case{"0.2", 799, 798, 202}}) {
    Calib at = block(1000);
    KVT::ObjectRegistration handle(at);
    const ToolRun run = adjust(std::string("--keep_outliers --report_stat --cross_validation ") +
                               c.share + " " + handle.text());
    ASSERT_EQ(run.result, 0) << run.out;
    EXPECT_EQ(at.tiePoints.size(), c.kept);
    EXPECT_NE(run.out.find("Extracting a random subset of size " + std::to_string(c.subset) + "\n"),
              std::string::npos);
    // The count in this line is printed before the held-back points are cleaned up, so it equals
    // the number left out of the subset.
    const std::size_t cv = run.out.find("Reprojection errors of " + std::to_string(c.heldBack) +
                                        " cross-validation tie points:\n  min=");
    ASSERT_NE(cv, std::string::npos) << run.out;
    // Held-back points, triangulated with the adjusted AT, reproject about as well as the others.
    const auto medianAfter = [&](std::size_t from) {
      // Skips the 7 characters of "median=" and reads up to the next space.
      const std::size_t value = run.out.find("median=", from) + 7;
      return std::stod(run.out.substr(value, run.out.find(' ', value) - value));
    };
    const double adjusted = medianAfter(run.out.find("Reprojection errors after AdjustAT"));
    // The held-back points had no influence on the poses, so a much larger median here would mean
    // that the adjustment had fitted its own points too closely.
    EXPECT_LT(medianAfter(cv), 1.5 * adjusted);
  }

  // The statistics log: ten keys in order, errors as plain numbers.
  std::istringstream log(readFile(dir / "AdjustAT_stat.log"));
  std::vector<std::string> keys;
  for (std::string key, value; log >> key >> value;) {
    keys.push_back(key);
    EXPECT_NO_THROW(std::stod(value)) << key;
  }
  // Both runs above write to the same log name, yet ten keys are expected and not twenty: each run
  // has to start the log afresh.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "photos_before", "tie_points_before", "error_min_before",
                      "error_median_before", "error_max_before", "photos_after", "tie_points_after",
                      "error_min_after", "error_median_after", "error_max_after"}));
}

TEST(AdjustAT, TwoPassesEraseOutliersUnlessTheThresholdIsZero) {
  Calib at = block(600, 0.05);
  const std::size_t n = at.tiePoints.size();
  {
    // Each run gets its own copy, because the tool changes the registered AT in place.
    Calib copy = at;
    KVT::ObjectRegistration handle(copy);
    const ToolRun run = adjust(handle.text());
    ASSERT_EQ(run.result, 0) << run.out;
    EXPECT_LT(copy.tiePoints.size(), n);
    EXPECT_NE(run.out.find("Erasing outliers: "), std::string::npos);
  }
  Calib copy = at;
  KVT::ObjectRegistration handle(copy);
  const ToolRun run = adjust("--inlier 0 " + handle.text());
  ASSERT_EQ(run.result, 0) << run.out;
  // With a threshold of 0 the erasing step is skipped, so even the block's outliers have to
  // remain.
  EXPECT_EQ(copy.tiePoints.size(), n);
}

TEST(AdjustAT, RefusalsAndFailuresLeaveTheAtAsItWas) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  const Calib original = block(200);
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(original.save(dir / "in.bin", Calib::kAllSections));
  }
  const std::string bytes = readFile(dir / "in.bin");
  struct Case {
    const char* what;
    std::string arguments;
    std::string message;
  };
  // The values outside 0 to 1 and the NaN are stopped by the options' own check. The sub-rotation
  // passes that check and is refused only later, which also has to leave the file alone.
  const Case cases[] = {
      {"cross-validation above 1", "--cross_validation 1.5 in.bin",
       "Error: the share of cross-validation tie points must lie between 0 and 1"},
      {"cross-validation below 0", "--cross_validation -0.1 in.bin", "between 0 and 1"},
      {"cross-validation not a number", "--cross_validation nan in.bin", "between 0 and 1"},
      {"sub-pose", "--subrotation in.bin", "Error: subpose optimization not available"},
      {"unknown option", "--frobnicate in.bin", "unrecognised option"},
  };
  for (const Case& c : cases) {
    const ToolRun run = adjust(c.arguments);
    EXPECT_EQ(run.result, 1) << c.what;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << c.what << "\n" << run.out;
    EXPECT_EQ(readFile(dir / "in.bin"), bytes) << c.what;
  }

  // A camera the adjustment does not handle: the in-memory AT keeps its tie points and poses.
  Calib at = original;
  at.cameras[0].aspectRatio = 1.0017;
  const Calib before = at;
  KVT::ObjectRegistration handle(at);
  // Half of the tie points have already been set aside when the adjustment refuses the camera.
  // Unchanged tie points afterwards show that the thinning took place on the stage's copy.
  const ToolRun run = adjust("--cross_validation 0.5 " + handle.text());
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.out.find("Error: aspect ratio not implemented"), std::string::npos);
  EXPECT_EQ(at.tiePoints, before.tiePoints);

  // An output that cannot be written (a folder of that name): exit 1, nothing replaced.
  fs::create_directories(dir / "out.bin" / "inside");
  const ToolRun blocked = adjust("in.bin out.bin");
  EXPECT_EQ(blocked.result, 1);
  EXPECT_TRUE(fs::is_directory(dir / "out.bin" / "inside"));
  EXPECT_EQ(readFile(dir / "in.bin"), bytes);
}

TEST(AdjustAT, InconsistentAtsAreRefusedFromFilesAndCleanedInMemory) {
  TempDir dir;
  lvx::testing::ScopedWorkingDirectory cwd(dir.path());
  Calib at = block(200);
  // The block has twelve photos, so this id refers to none of them. The same AT is refused when
  // read from a file, but accepted through a handle, where the run has to leave it consistent.
  at.tiePoints[0].measures[0].photoId = 77;  // no such photo
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(at.save(dir / "bad.bin", Calib::kAllSections));
  }
  const std::string bytes = readFile(dir / "bad.bin");
  EXPECT_EQ(adjust("bad.bin").result, 1);
  EXPECT_EQ(readFile(dir / "bad.bin"), bytes);

  KVT::ObjectRegistration handle(at);
  const ToolRun run = adjust(handle.text());
  EXPECT_EQ(run.result, 0) << run.out;
  EXPECT_TRUE(at.isConsistent());

  // A position that is not a number: refused, nothing saved.
  Calib nan = block(200);
  // A single such coordinate is enough for the file to be refused.
  nan.tiePoints[5].position[2] = std::nan("");
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(nan.save(dir / "nan.bin", Calib::kAllSections));
  }
  const std::string nanBytes = readFile(dir / "nan.bin");
  EXPECT_EQ(adjust("nan.bin").result, 1);
  EXPECT_EQ(readFile(dir / "nan.bin"), nanBytes);
}

TEST(AdjustAT, AcceptsThePipelinesCommandLineAndOddThreadSettings) {
  Calib at = block(300);
  KVT::ObjectRegistration handle(at);
  // A thread limit that is not a number must not make the run fail.
  lvx::testing::ScopedVariable threads("LVX_MAX_THREADS", "abc");
  // Covers repeated flags and options that are accepted without effect. --center_constraint has to
  // consume its 0.5, which would otherwise be left over as a separate argument.
  const ToolRun run = adjust("--verbose --input " + handle.text() +
                             " --rotation --center --focal --principal --radial --tangential "
                             "--tangential --verbose --center_constraint 0.5 --iterations 21");
  EXPECT_EQ(run.result, 0) << run.out;
  EXPECT_NE(run.out.find(" iterations performed\n"), std::string::npos);
}

}  // namespace
