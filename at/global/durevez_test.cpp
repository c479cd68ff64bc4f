/*
 * Runs the orientation tool's entry function inside the test process on synthetic blocks whose
 * true poses are known, and judges it by exit code, printed text and the AT it leaves behind. A
 * test builds a block, strips it down to what the tool receives, and passes it either as files or
 * as an AT registered in memory and named on the command line by its handle text. The tool writes
 * its result into that registered AT, so tests keep an untouched copy or the truth to compare
 * with. The temporary folder must outlive the runs, because the keypoint files lie in it.
 */
#include "at/global/durevez.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "at/base/reprojection.h"
#include "at/base/tool_testing.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "at/global/durevez_params_testing.h"
#include "at/global/durevez_testing.h"
#include "data/object_handles.h"
#include "testing/scoped_switch.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using lvx::testing::runTool;
using lvx::testing::ToolRun;

constexpr double kDegree = M_PI / 180.0;

// Diagonal of the box between the block's lower and upper corners. It makes the centre limits
// relative: with a diagonal of 200 units, 0.001 of it allows an error of 0.2 units.
double blockSize(const lvx::testing::SyntheticBlock& block) {
  return KVT::norm({block.upper[0] - block.lower[0], block.upper[1] - block.lower[1],
                    block.upper[2] - block.lower[2]});
}

// The block as the AT pipeline hands it over: keypoint files written, selected pairs, poses not
// oriented, no tie points; prior positions only when `gps`.
KVT::Calib unoriented(lvx::testing::SyntheticBlock& block, const fs::path& folder, bool gps) {
  // Comes before the copy and while the block still has its tie points, so whatever the call
  // records in block.calib reaches the returned AT too.
  lvx::testing::writeSyntheticKeypoints(block.calib, folder);
  KVT::Calib at = block.calib;
  at.tiePoints.clear();
  for (KVT::Pose& pose : at.poses) {
    // The pose stays in the list under its id and only its transform goes back to the default. The
    // tests look up the true pose by that id after the run.
    pose.transform = KVT::RigidTransform();
    // The prior goes as well unless `gps` is set; the georeferencing test keeps it and adds noise
    // of its own.
    if (!gps) pose.initialTransform = KVT::RigidTransform();
  }
  return at;
}

// Two strips of 6 photos make 12 poses. The tests below look for that 12 in the printed text and
// in the result, so a change here must be followed there.
lvx::testing::SyntheticBlockOptions smallBlock() {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 6;
  options.tiePoints = 600;
  options.pixelNoise = 0.3;
  return options;
}

// Splits every tie point seen on both sides of a line across the block into one tie point per
// side (distinct keypoints, so no match), except as many as keep every pair across the line
// below `keptPerPair` shared points.
void splitAcross(KVT::Calib& at, const std::set<std::int32_t>& left, int keptPerPair) {
  // Points kept whole so far for each pair across the line; a pair met for the first time starts
  // at 0.
  std::map<PhotoPair, int> shared;
  std::vector<KVT::CalibPoint> points;
  for (const KVT::CalibPoint& point : at.tiePoints) {
    // Both parts start as full copies, so each keeps the other fields of the point; only the
    // measures are dealt out between them.
    KVT::CalibPoint a = point, b = point;
    a.measures.clear();
    b.measures.clear();
    for (const KVT::ImageMeasure& m : point.measures) {
      (left.count(m.photoId) ? a : b).measures.push_back(m);
    }
    std::vector<PhotoPair> across;
    for (const KVT::ImageMeasure& p : a.measures) {
      for (const KVT::ImageMeasure& q : b.measures) {
        // The smaller id goes first, so photos 7 and 3 count as the same pair whichever side each
        // of them lies on.
        across.push_back(std::minmax(p.photoId, q.photoId));
      }
    }
    // A single full pair is enough to split the point. With keptPerPair 40, a pair at 38 accepts
    // one more and ends at 39, while a pair at 39 refuses because 40 is not below 40. As long as a
    // point measures each photo once, no pair ends above 39.
    const bool keep = std::all_of(across.begin(), across.end(), [&](const PhotoPair& pair) {
      return shared[pair] + 1 < keptPerPair;
    });
    // A point seen from one side only has no pair across the line and stays as it is, without
    // being counted.
    if (across.empty() || keep) {
      for (const PhotoPair& pair : across) ++shared[pair];
      points.push_back(point);
      continue;
    }
    // A part left with one measure is dropped, since it no longer ties two photos together. A
    // point seen by three photos on the left and one on the right comes back as one point with
    // three measures.
    for (KVT::CalibPoint* part : {&a, &b}) {
      if (part->measures.size() >= 2) points.push_back(*part);
    }
  }
  at.tiePoints = std::move(points);
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// For runs that must keep the whole block: no photo, pose or pair may be lost. poseErrors first
// aligns the estimate with the truth, so the frame and scale the tool ended in do not matter here.
// A failed ASSERT leaves only this function, and the calling test goes on.
void expectOrientedBlock(const KVT::Calib& out, const lvx::testing::SyntheticBlock& block) {
  ASSERT_EQ(out.photos.size(), block.calib.photos.size());
  EXPECT_EQ(out.poses.size(), block.calib.poses.size());
  EXPECT_EQ(out.pairs, block.calib.pairs);
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(out, block.calib);
  EXPECT_LT(e.maxRotation, 0.05 * kDegree);
  EXPECT_LT(e.maxCentre, 0.001 * blockSize(block));
  // Tie points in pixels.
  std::vector<double> errors;
  // These errors are measured in the tool's own frame, from its own poses, cameras and points, so
  // they show whether the result agrees with itself; the comparison with the truth is done above.
  KVT::computeReprojectionErrors(out, out.tiePoints, errors);
  ASSERT_GT(errors.size(), 100u);
  // Only the middle value has to be in place for the median. Using the median means that a few
  // badly matched points do not fail the test, and the size check above keeps the index valid.
  std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2),
                   errors.end());
  EXPECT_LT(errors[errors.size() / 2], 1.0);
}

// One run goes through files and two through memory, all from the same unoriented AT, and all
// three must meet the same limits.
TEST(DurevEZ, OrientsABlockOnFilesAndInMemoryAsThePipelineCallsIt) {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(smallBlock());
  KVT::Calib at = unoriented(block, folder.path(), false);
  {
    // The braces end the switch's life right after the save, so it covers the save but not the run
    // of the tool.
    lvx::testing::ScopedSwitch writable(KVT::plainATWritable);
    ASSERT_TRUE(lvx::testing::capture([&] { return at.save(folder / "at.txt", 63); }).ok);
  }
  const std::string files =
      "DurevEZ " + (folder / "at.txt").string() + " " + (folder / "out.bin").string();
  const ToolRun run = runTool(files, KVT::DurevEZ);
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  const std::string body = run.body();
  // The same number is looked for twice, in the matching line and in the component's header, so no
  // selected pair may drop out between matching and orientation.
  const std::string pairs = std::to_string(at.pairs.size());
  EXPECT_NE(body.find("Matching " + pairs + " pairs... "), std::string::npos) << body;
  EXPECT_NE(body.find(" relative poses estimated\n"), std::string::npos);
  EXPECT_NE(
      body.find("--\nCalib a component with putatives:\n #pairs: " + pairs + "\n#poses: 12\n"),
      std::string::npos);
  EXPECT_NE(body.find("AT have found 12 poses... "), std::string::npos);
  EXPECT_NE(body.find("Trying to use control points for georeferencing: "), std::string::npos);
  EXPECT_NE(body.find("Trying to use GPS tags for georeferencing: "), std::string::npos);
  // The time itself belongs to the benchmarks: a loaded machine may take any.
  EXPECT_TRUE(
      std::regex_search(body, std::regex(R"(\[Smart AT performed in \d{2}:\d{2}:\d{2}s\])")))
      << body;
  KVT::Calib out;
  ASSERT_TRUE(lvx::testing::capture([&] { return out.load(folder / "out.bin", 63, true); }).ok);
  expectOrientedBlock(out, block);

  for (const bool fusion : {false, true}) {
    SCOPED_TRACE(fusion ? "fusion" : "no fusion");
    // A fresh copy for each pass, because the tool writes into the registered AT. Otherwise the
    // second pass would start from poses that are already oriented.
    KVT::Calib memory = at;
    // Has to live until the run is over: the command line carries only the handle's text, and the
    // tool reaches `memory` through it.
    KVT::ObjectRegistration handle(memory);
    const ToolRun piped = runTool(
        "DurevEZ --input " + handle.text() + lvx::testing::durevezParamsText(fusion) +
            " --previews " + (folder / "previews").string() + (fusion ? " --at_fusion" : ""),
        KVT::DurevEZ);
    ASSERT_EQ(piped.result, 0) << piped.out << piped.err;
    expectOrientedBlock(memory, block);
  }
}

// One registered AT serves all the command lines that must stop early. Its poses and tie points
// are compared with the copy after the last of them and before the final run, which is allowed to
// change it.
TEST(DurevEZ, CommandLineAndOptionValues) {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(smallBlock());
  KVT::Calib at = unoriented(block, folder.path(), false);
  const KVT::Calib before = at;
  KVT::ObjectRegistration handle(at);
  const std::string input = "DurevEZ --input " + handle.text();

  // Help counts as success and leaves the body of the output empty, even though a usable input is
  // named beside it.
  ToolRun run = runTool(input + " --help", KVT::DurevEZ);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.body(), "");
  run = runTool(input + " -h", KVT::DurevEZ);
  EXPECT_EQ(run.result, 0);
  run = runTool("DurevEZ --version", KVT::DurevEZ);
  EXPECT_EQ(run.result, 0);
  EXPECT_FALSE(run.out.empty());
  // An unknown option is reported on the standard output, whereas the refused values below are
  // reported on the error stream.
  run = runTool(input + " --no_such_option", KVT::DurevEZ);
  EXPECT_EQ(run.result, 1);
  EXPECT_NE(run.out.find("no_such_option"), std::string::npos);

  struct Refused {
    std::string option;
    std::string message;
  };
  // Each message repeats the value as it was typed. The nan rows are cases of their own because
  // ordered comparisons with nan are false: a check written as "value <= 0" catches 0 and -1 but
  // lets nan pass.
  const Refused refused[] = {
      {"--nb_keys_max 0", "Error: Invalid value 0 of option --nb_keys_max"},
      {"--nb_keys_max -2", "Error: Invalid value -2 of option --nb_keys_max"},
      {"--grid_size -1", "Error: Invalid value -1 of option --grid_size"},
      {"--ratio 0", "Error: Invalid value 0 of option --ratio"},
      {"--ratio nan", "Error: Invalid value nan of option --ratio"},
      {"--desc_dist -1", "Error: Invalid value -1 of option --desc_dist"},
      {"--desc_dist nan", "Error: Invalid value nan of option --desc_dist"},
      {"--inlier_th_ratio 0", "Error: Invalid value 0 of option --inlier_th_ratio"},
      {"--inlier_th_ratio nan", "Error: Invalid value nan of option --inlier_th_ratio"},
      {"--nb_matches 0", "Error: Invalid value 0 of option --nb_matches"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.option);
    run = runTool(input + " " + r.option, KVT::DurevEZ);
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
  }
  EXPECT_TRUE(at.poses == before.poses && at.tiePoints == before.tiePoints);

  // Switches the pipeline may pass twice, and an "omp" below 1.
  run = runTool(input + " --omp 0 --at_fusion --at_fusion --compare --nb_triple_matches 3",
                KVT::DurevEZ);
  EXPECT_EQ(run.result, 0) << run.out << run.err;
}

// Each case damages its own copy of one sound AT, so the cases do not depend on their order.
TEST(DurevEZ, BadInputLeavesTheATAsItWas) {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(smallBlock());
  const KVT::Calib at = unoriented(block, folder.path(), false);

  struct Case {
    const char* name;
    std::function<void(KVT::Calib&)> damage;
    // Appended straight after the handle's text, so an option has to begin with a space.
    const char* options;
    const char* out;  // expected on the standard output
    const char* err;  // expected on the error stream
  };
  const auto none = [](KVT::Calib&) {};
  const Case cases[] = {
      {"empty AT", [](KVT::Calib& a) { a = KVT::Calib(); }, "", "Not enough poses. Exiting\n", ""},
      {"no pairs", [](KVT::Calib& a) { a.pairs.clear(); }, "", "Not enough poses. Exiting\n", ""},
      {"too few matches", none, " --nb_matches 100000", "Not enough poses. Exiting\n", ""},
      {"missing keypoint file",
       [](KVT::Calib& a) { a.photos[3].keypointsFileName = "keypoints/none.bin"; }, "", "",
       "Cannot load \""},
      // A relative pose but no component of three poses.
      {"nothing oriented",
       [](KVT::Calib& a) {
         a.pairs = {{0, 1}};
       },
       "", "", "Error: no component of the block could be oriented\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVT::Calib damaged = at;
    c.damage(damaged);
    // Taken after the damage, because the run has to preserve the AT it was given, not the sound
    // one.
    const KVT::Calib before = damaged;
    KVT::ObjectRegistration handle(damaged);
    const ToolRun run = runTool("DurevEZ --input " + handle.text() + c.options, KVT::DurevEZ);
    EXPECT_EQ(run.result, 1);
    EXPECT_NE(run.body().find(c.out), std::string::npos) << run.body();
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_TRUE(damaged.poses == before.poses && damaged.photos == before.photos &&
                damaged.pairs == before.pairs);
  }

  // An input that cannot be read, and an output that cannot be written.
  ToolRun run = runTool("DurevEZ " + (folder / "none.bin").string(), KVT::DurevEZ);
  EXPECT_EQ(run.result, 1);
  KVT::Calib copy = at;
  {
    lvx::testing::ScopedSwitch writable(KVT::plainATWritable);
    ASSERT_TRUE(lvx::testing::capture([&] { return copy.save(folder / "at.bin", 63); }).ok);
  }
  // A plain file stands where the output path needs a folder, so out.bin cannot be created
  // whatever rights the user running the test has.
  lvx::testing::writeFile(folder / "file", "x");
  run = runTool(
      "DurevEZ " + (folder / "at.bin").string() + " " + (folder / "file" / "out.bin").string(),
      KVT::DurevEZ);
  EXPECT_EQ(run.result, 1);
}

// A block in two parts whose pairs across the split carry fewer matches than "nb_matches":
// the pose graph has two components while matches still link them.
struct SplitBlock {
  // The truth, with its tie points already split along the line.
  lvx::testing::SyntheticBlock block;
  // What the tool receives: the same block with no oriented poses and no tie points.
  KVT::Calib at;
  // Ids of the photos in the larger part, 18 of the 30.
  std::set<std::int32_t> left;
};

// The order of steps matters: the tie points are split before unoriented writes the keypoint
// files. The files then carry the split, and matching them cannot join the separated points again.
SplitBlock splitBlock(const fs::path& folder, int keptPerPair) {
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 3;
  options.photosPerStrip = 10;
  options.tiePoints = 1500;
  options.pixelNoise = 0.3;
  options.controlPoints = 4;
  SplitBlock s{lvx::testing::makeSyntheticBlock(options), {}, {}};
  // The first 6 photos along the flight of every strip.
  std::vector<double> xs;
  for (const KVT::Pose& pose : s.block.calib.poses) xs.push_back(pose.transform.center[0]);
  std::sort(xs.begin(), xs.end());
  // With 3 strips, the 18 lowest positions are the first 6 of each strip. The cut lies halfway
  // between the 18th and the 19th value, in the gap between the sixth and seventh photos.
  const double cut = 0.5 * (xs[17] + xs[18]);
  for (const KVT::Photo& photo : s.block.calib.photos) {
    if (s.block.calib.poses.find(photo.poseId)->transform.center[0] < cut) s.left.insert(photo.id);
  }
  // Holds unless two centres share the position at the cut; the tests below rely on the larger
  // part being this one.
  EXPECT_EQ(s.left.size(), 18u);
  splitAcross(s.block.calib, s.left, keptPerPair);
  s.at = unoriented(s.block, folder, false);
  return s;
}

// The same split block is run twice. Without fusion only the larger component is oriented and the
// other photos leave the AT; with fusion both components are oriented and then merged.
TEST(DurevEZ, SplitBlockWithAndWithoutFusion) {
  lvx::testing::TempDir folder;
  // Pairs across the split keep fewer than 40 matches, too few for a relative pose, but enough for
  // photos near the split to see more than 12 tie points of the other part.
  SplitBlock s = splitBlock(folder.path(), 40);
  // Tied to the 40 passed to splitBlock. Pairs across the line can hold 39 matches, so lowering
  // this option to 39 could let them link the two parts.
  const std::string options = " --nb_matches 40 --input ";
  // A control point with a single measure on a photo of the part left out.
  KVT::CalibPoint lonely = s.at.controlPoints[0];
  lonely.measures = {lonely.measures[0]};
  // Photo 29 is not in `left`, so the run without fusion takes away the point's only measure, and
  // the point itself must go with it.
  lonely.measures[0].photoId = 29;
  lonely.name = "lonely";
  s.at.controlPoints.push_back(lonely);

  KVT::Calib single = s.at;
  {
    KVT::ObjectRegistration handle(single);
    const ToolRun run = runTool("DurevEZ" + options + handle.text(), KVT::DurevEZ);
    ASSERT_EQ(run.result, 0) << run.out << run.err;
    // The header appears once for each component that is oriented: one here, two in the run with
    // fusion.
    EXPECT_EQ(countOf(run.body(), "Calib a component with putatives"), 1u);
  }
  std::set<std::int32_t> photos;
  for (const KVT::Photo& photo : single.photos) photos.insert(photo.id);
  // Photos of the other part must be gone from the list, not merely left without an orientation.
  EXPECT_EQ(photos, s.left);
  for (const auto& [a, b] : single.pairs) EXPECT_TRUE(s.left.count(a) && s.left.count(b));
  for (const KVT::CalibPoint& point : single.controlPoints) {
    EXPECT_NE(point.name, "lonely");
    for (const KVT::ImageMeasure& m : point.measures) EXPECT_TRUE(s.left.count(m.photoId));
  }

  // Starts again from s.at, because the run above cut its own copy down to one part.
  KVT::Calib fused = s.at;
  {
    KVT::ObjectRegistration handle(fused);
    const ToolRun run = runTool("DurevEZ --at_fusion" + options + handle.text(), KVT::DurevEZ);
    ASSERT_EQ(run.result, 0) << run.out << run.err;
    EXPECT_EQ(countOf(run.body(), "Calib a component with putatives"), 2u);
    EXPECT_NE(run.body().find("Resection: #inliers/#putatives "), std::string::npos);
    EXPECT_NE(run.body().find(" merge -> Success"), std::string::npos);
  }
  // Fusion may leave out one of the 30 photos, whereas expectOrientedBlock would demand them all.
  EXPECT_GE(fused.photos.size(), 29u);
  // One similarity is fitted over both parts together. A part that is right in itself but merged
  // with a wrong scale, turn or shift therefore shows up as an error here.
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(fused, s.block.calib);
  EXPECT_LT(e.maxRotation, 0.05 * kDegree);
  EXPECT_LT(e.maxCentre, 0.001 * blockSize(s.block));
  std::vector<double> errors;
  KVT::computeReprojectionErrors(fused, fused.tiePoints, errors);
  ASSERT_GT(errors.size(), 1000u);
  std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2),
                   errors.end());
  EXPECT_LT(errors[errors.size() / 2], 1.0);  // pixels
}

// The first case has both control points and priors and must use the former; the second has its
// control points removed, which leaves the priors.
TEST(DurevEZ, GeoreferencingByControlPointsThenByPriorPositions) {
  lvx::testing::TempDir folder;
  lvx::testing::SyntheticBlockOptions options = smallBlock();
  options.controlPoints = 3;
  // About 6366 km from zero, from the square root of 4201² + 168² + 4780² in kilometres.
  options.origin = {4201000.0, 168000.0, 4780000.0};
  lvx::testing::SyntheticBlock block = lvx::testing::makeSyntheticBlock(options);
  // Keeps the first two measures. A point with fewer would be filled up with default measures, so
  // the block must show each control point in at least two photos.
  for (KVT::CalibPoint& point : block.calib.controlPoints) point.measures.resize(2);
  KVT::Calib at = unoriented(block, folder.path(), true);
  // The fixed seed repeats the same noise from run to run. A deviation of 0.05 on each axis is
  // about 0.087 in space, which leaves room below the GPS tolerance of 0.2.
  std::mt19937 random(9);
  std::normal_distribution<double> gpsNoise(0.0, 0.05);
  for (KVT::Pose& pose : at.poses) {
    for (double& x : pose.initialTransform.center) x += gpsNoise(random);
  }

  struct Case {
    const char* name;
    bool controlPoints;
    // Metres, centres against the truth without alignment. Three points seen twice each fix the
    // frame loosely; without georeferencing the block would lie thousands of kilometres away.
    double tolerance;
  };
  for (const Case& c : {Case{"control points", true, 1.0}, Case{"GPS", false, 0.2}}) {
    SCOPED_TRACE(c.name);
    KVT::Calib run = at;
    if (!c.controlPoints) run.controlPoints.clear();
    KVT::ObjectRegistration handle(run);
    const ToolRun tool = runTool("DurevEZ --input " + handle.text(), KVT::DurevEZ);
    ASSERT_EQ(tool.result, 0) << tool.out << tool.err;
    // The message must appear exactly when the control points were removed, so one comparison
    // covers both cases.
    EXPECT_EQ(tool.body().find("Insufficient control points") == std::string::npos,
              c.controlPoints);
    EXPECT_EQ(run.controlPoints.size(), c.controlPoints ? 3u : 0u);
    ASSERT_EQ(run.poses.size(), 12u);
    for (const KVT::Pose& pose : run.poses) {
      const KVT::Vec3& t = block.calib.poses.find(pose.id)->transform.center;
      EXPECT_LT(KVT::norm({pose.transform.center[0] - t[0], pose.transform.center[1] - t[1],
                           pose.transform.center[2] - t[2]}),
                c.tolerance)
          << pose.id;
    }
  }
}

}  // namespace
