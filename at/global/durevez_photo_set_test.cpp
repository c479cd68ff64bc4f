// The orientation tool on photo sets with keypoints detected in their photos: the surveyed
// herz-jesus-p8 on files and in memory as the AT pipeline calls it, and the hand-held sequence
// sceaux-castle with and without fusion.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <vector>

#include "at/base/reprojection.h"
#include "at/base/tool_testing.h"
#include "at/features/extract_keys.h"
#include "at/global/durevez.h"
#include "at/global/durevez_params_testing.h"
#include "at/global/durevez_testing.h"
#include "core/path_utils.h"
#include "data/object_handles.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/scoped_switch.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using lvx::testing::runTool;
using lvx::testing::ToolRun;

constexpr double kDegree = M_PI / 180.0;

// Takes the element at index size / 2 of the sorted order, so an even count gives the upper of the
// two middle values: with 8 errors it is the fifth smallest. The median keeps a few bad tie points
// from deciding the result, as they could with a mean.
double medianReprojectionError(const KVT::Calib& at) {
  std::vector<double> errors;
  KVT::computeReprojectionErrors(at, at.tiePoints, errors);
  // An AT without tie points has to fail the callers' upper bounds; returning 0 here would let it
  // pass them.
  if (errors.empty()) return 1e30;
  // Only the middle element has to reach its sorted place, so a partial ordering is enough; the
  // vector stays otherwise unsorted.
  std::nth_element(errors.begin(), errors.begin() + static_cast<long>(errors.size() / 2),
                   errors.end());
  return errors[errors.size() / 2];
}

// The AT with its keypoint files detected in the folder, its poses not oriented.
void detectKeypoints(KVT::Calib& at, const fs::path& folder) {
  // Callers pass a copy of an AT that may hold known tie points and poses. Both are wiped before
  // the tool sees them, otherwise the later comparison with the truth would prove nothing.
  at.tiePoints.clear();
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  at.baseDirectory = folder;
  for (KVT::Photo& photo : at.photos) {
    photo.keypointsFileName = "keypoints/" + std::to_string(photo.id) + ".bin";
  }
  KVT::ObjectRegistration handle(at);
  const ToolRun run = runTool("ExtractKeys --input " + handle.text(), KVT::ExtractKeys);
  // A fatal assertion needs a function returning void, so the AT is changed in place and not
  // returned.
  ASSERT_EQ(run.result, 0) << run.out << run.err;
}

// Shared by the run on files and the runs in memory, so both ways of calling the tool are held to
// the same log lines and tolerances.
void expectSurveyedResult(const ToolRun& run, const KVT::Calib& out, const KVT::Calib& truth) {
  ASSERT_EQ(run.result, 0) << run.out << run.err;
  const std::string body = run.body();
  // Eight photos with every pair listed give 8 * 7 / 2 = 28; the number in the log depends on this
  // photo set.
  EXPECT_NE(body.find("Matching 28 pairs... "), std::string::npos) << body;
  EXPECT_NE(body.find(" relative poses estimated\n"), std::string::npos);
  EXPECT_NE(body.find("Calib a component with putatives"), std::string::npos);
  EXPECT_NE(body.find("AT have found 8 poses... "), std::string::npos);
  // The time itself belongs to the benchmarks: a loaded machine may take any.
  EXPECT_TRUE(
      std::regex_search(body, std::regex(R"(\[Smart AT performed in \d{2}:\d{2}:\d{2}s\])")))
      << body;
  ASSERT_EQ(out.photos.size(), 8u);
  EXPECT_EQ(out.poses.size(), 8u);
  EXPECT_EQ(out.pairs, truth.pairs);
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(out, truth);
  // Rotation errors are in radians, so 0.1 degree is about 0.00175 here; the centre limits below
  // are in metres.
  EXPECT_LE(e.meanRotation, 0.1 * kDegree);
  EXPECT_LE(e.maxRotation, 0.2 * kDegree);
  EXPECT_LE(e.centreRms, 0.02);
  EXPECT_LE(e.maxCentre, 0.04);
  EXPECT_LE(medianReprojectionError(out), 1.0);  // pixels
  std::cout << "rotation error mean " << e.meanRotation / kDegree << " max "
            << e.maxRotation / kDegree << " degree, centre RMS " << e.centreRms << " max "
            << e.maxCentre << " m, median reprojection " << medianReprojectionError(out) << " px"
            << std::endl;
}

TEST(DurevEZPhotoSet, OrientsHerzJesusOnFilesAndInMemory) {
  std::optional<lvx::testing::SurveyedBlock> block =
      lvx::testing::herzJesusBlock({/*sharedCamera=*/true, 0, 0});
  if (!block) GTEST_SKIP() << "the shared photo sets are absent";
  const KVT::Calib& truth = block->calib;
  ASSERT_EQ(truth.photos.size(), 8u);
  ASSERT_EQ(truth.pairs.size(), 28u);
  lvx::testing::TempDir folder;
  // The truth stays untouched for the comparison, because the detection resets the poses of the AT
  // it is given.
  KVT::Calib at = truth;
  detectKeypoints(at, folder.path());

  {
    SCOPED_TRACE("files");
    // Lives to the end of this block, so it covers both the save of at.txt and the tool's run that
    // writes out.txt.
    lvx::testing::ScopedSwitch writable(KVT::plainATWritable);
    ASSERT_TRUE(lvx::testing::capture([&] { return at.save(folder / "at.txt", 63); }).ok);
    const ToolRun run =
        runTool("DurevEZ " + (folder / "at.txt").string() + " " + (folder / "out.txt").string(),
                KVT::DurevEZ);
    KVT::Calib out;
    ASSERT_TRUE(lvx::testing::capture([&] { return out.load(folder / "out.txt", 63, true); }).ok);
    expectSurveyedResult(run, out, truth);
  }
  for (const bool fusion : {false, true}) {
    SCOPED_TRACE(fusion ? "in memory, fusion" : "in memory");
    // The tool writes its result into the registered AT, so each turn needs a fresh copy; reusing
    // one would start the fusion run from poses already oriented. The copy is declared before its
    // handle and so outlives it.
    KVT::Calib memory = at;
    KVT::ObjectRegistration handle(memory);
    const ToolRun run = runTool("DurevEZ --input " + handle.text() +
                                    lvx::testing::durevezParamsText(fusion) + " --previews " +
                                    (folder / "previews").string() + (fusion ? " --at_fusion" : ""),
                                KVT::DurevEZ);
    expectSurveyedResult(run, memory, truth);
  }
}

TEST(DurevEZPhotoSet, OrientsTheSceauxSequenceWithAndWithoutFusion) {
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(*datasets / "sceaux-castle" / "images")) {
    // The comparison is case-sensitive: a file ending in .jpg is not taken.
    if (entry.path().extension() == ".JPG") files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting ties each photo id to the same file on every
  // run.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 11u);
  KVT::Calib at;
  KVT::Camera camera;  // images/K.txt, no distortion
  camera.id = 0;
  camera.width = 2832;
  camera.height = 2128;
  camera.focalLength = 2905.88;
  // The image centre: 2832 / 2 and 2128 / 2.
  camera.principalPoint = {1416, 1064};
  at.cameras.insert(camera);
  for (std::size_t i = 0; i < files.size(); ++i) {
    KVT::Pose pose;
    pose.id = static_cast<std::int32_t>(i);
    at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = pose.id;
    photo.cameraId = 0;
    photo.poseId = pose.id;
    photo.imagePath = files[i].string();
    at.photos.insert(photo);
    // Pairs each photo with all earlier ones, smaller id first: photo 3 adds (0, 3), (1, 3) and
    // (2, 3). Eleven photos make 11 * 10 / 2 = 55 pairs.
    for (std::int32_t j = 0; j < pose.id; ++j) at.pairs.insert({j, pose.id});
  }
  ASSERT_EQ(at.pairs.size(), 55u);
  lvx::testing::TempDir folder;
  detectKeypoints(at, folder.path());

  for (const bool fusion : {false, true}) {
    SCOPED_TRACE(fusion ? "fusion" : "no fusion");
    KVT::Calib memory = at;
    KVT::ObjectRegistration handle(memory);
    const ToolRun run =
        runTool("DurevEZ --input " + handle.text() + (fusion ? " --at_fusion" : ""), KVT::DurevEZ);
    ASSERT_EQ(run.result, 0) << run.out << run.err;
    EXPECT_EQ(memory.photos.size(), 11u);
    EXPECT_EQ(memory.poses.size(), 11u);
    EXPECT_EQ(memory.pairs.size(), 55u);
    // No surveyed poses are compared for this set, so the result is judged by its counts and this
    // median in pixels.
    EXPECT_LE(medianReprojectionError(memory), 1.5);
    std::cout << "median reprojection " << medianReprojectionError(memory) << " px" << std::endl;
  }
}

}  // namespace
