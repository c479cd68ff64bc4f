// The tools accept the command lines the AT pipeline builds: the handle, then every option of the
// tool's parameter group as the group writes it (name order, strings unquoted), then the pieces
// the pipeline adds.
#include <gtest/gtest.h>

#include "at/base/tool_testing.h"
#include "at/features/extract_blocks.h"
#include "at/features/extract_keys.h"
#include "at/features/make_tie_points.h"
#include "at/features/select_couples.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "data/image_cache.h"
#include "data/image_file.h"
#include "data/object_handles.h"
#include "jobs/at_params.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;
using namespace lvx::jobs;

namespace {

using KVT::Calib;
using lvx::testing::runTool;
using lvx::testing::ToolRun;

// Runs three tools in sequence on one in-memory block, each fed by the one before: the selected
// pairs go to the matcher, and its tie points go to the connectivity check. The order of the runs
// therefore matters, and a failure early on usually shows up again in the later expectations.
TEST(PipelineCommands, EveryOptionOfTheGroupsIsAccepted) {
  lvx::testing::TempDir dir;
  lvx::testing::SyntheticBlockOptions options;
  options.strips = 2;
  options.photosPerStrip = 5;
  options.tiePoints = 400;
  Calib at = lvx::testing::makeSyntheticBlock(options).calib;
  lvx::testing::writeSyntheticKeypoints(at, dir.path());
  // Cleared after the keypoint files are written, so the pairs and tie points counted below come
  // from the tools and not from the synthetic block.
  at.tiePoints.clear();
  at.pairs.clear();
  // The handle's text stands in for a file path after --input. The tools work on this very object,
  // which is why the test can read at.pairs and at.tiePoints after each run.
  KVT::ObjectRegistration handle(at);

  SelectCouplesParams selectCouples;
  selectCouples.setBool("all", false);
  selectCouples.setBool("frustum_culling", true);
  selectCouples.setInt("nb_keys_max", 1000);
  selectCouples.setInt("grid_size", 4);
  selectCouples.setInt("nb_neighbors", 6);
  selectCouples.setInt("nb_matches", 5);
  selectCouples.setInt("graph_degree", 3);
  selectCouples.setString("distance", "0 100000");
  const std::string selectText = selectCouples.toCommandLine();
  // The range must appear as two bare words, followed by the next option in name order. The tool
  // then has to gather both words into one "dmin dmax" value.
  ASSERT_NE(selectText.find(" --distance 0 100000 --frustum_culling"), std::string::npos)
      << selectText;
  ToolRun run = runTool("SelectCouples --input " + handle.text() + selectText, KVT::SelectCouples);
  EXPECT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_FALSE(at.pairs.empty());

  MakeTiePointsParams makeTiePoints;
  makeTiePoints.setInt("nb_keys_max", 10000);
  makeTiePoints.setInt("grid_size", 0);
  makeTiePoints.setInt("nb_photos", 3);
  makeTiePoints.setInt("nb_matches", 15);
  makeTiePoints.setDouble("ratio", 0.6);
  makeTiePoints.setDouble("inlier_th_ratio", 0.009);
  makeTiePoints.setDouble("angle_min", 2.0);
  run = runTool("MakeTiePoints --input " + handle.text() + makeTiePoints.toCommandLine(),
                KVT::MakeTiePoints);
  EXPECT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_GT(at.tiePoints.size(), 100u);

  ExtractBlocksParams extractBlocks;
  extractBlocks.setInt("min_nb_of_points", 1);
  run = runTool("ExtractBlocks --points --input " + handle.text() + extractBlocks.toCommandLine(),
                KVT::ExtractBlocks);
  EXPECT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_NE(run.body().find("The graph of poses is connected\n"), std::string::npos);
}

// Extracts keypoints from a real image on disk for a block with one photo and no pose.
TEST(PipelineCommands, ExtractKeysTakesTheExtractionOptionsAndPreviews) {
  lvx::testing::TempDir dir;
  Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 320;
  camera.height = 240;
  at.cameras.insert(camera);
  KVT::Photo photo;
  photo.id = 0;
  photo.cameraId = 0;
  photo.imagePath = (dir / "photo.jpg").string();
  // Relative to the base directory set below. The test creates neither keys nor keys/ab, so
  // finding the file at the end also shows that the folders were made during the run.
  photo.keypointsFileName = "keys/ab/cdef.bin";
  at.photos.insert(photo);
  at.baseDirectory = dir.path();
  KVT::RgbImage image(320, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // A checkerboard of 16-pixel cells with a fine texture gives the detector corners to find.
      // At x=20, y=5 the cell sum is 1, so the value is 200 + 100 % 37 = 226; the maximum, 236,
      // still fits in a byte.
      const auto v = static_cast<uint8_t>(((x / 16 + y / 16) % 2) * 200 + (x * y) % 37);
      image(x, y) = {v, v, v};
    }
  ASSERT_TRUE(KVT::saveImage(image, photo.imagePath, 95));
  KVT::ObjectRegistration handle(at);

  ExtractKeysParams extractKeys;
  extractKeys.setInt("num1", 6);
  extractKeys.setInt("num2", 3);
  extractKeys.setInt("num3", 0);
  extractKeys.setDouble("thres1", 0.04);
  extractKeys.setDouble("thres2", 10);
  extractKeys.setDouble("nb_Mpixels_max", 25);
  // The extraction options of an aerial block with a high density, then the previews folder.
  const std::string text = "ExtractKeys --input " + handle.text() + extractKeys.toCommandLine() +
                           " --auto_TR --keypoints_density high --previews \"" +
                           (dir / "pre views").string() + "\"";
  // The previews folder has a space in its name, so the run also checks that a quoted path arrives
  // as one argument.
  const ToolRun run = runTool(text, KVT::ExtractKeys);
  EXPECT_EQ(run.result, 0) << run.out << run.err;
  EXPECT_NE(run.body().find("Id=0 NbKP="), std::string::npos) << run.body();
  EXPECT_TRUE(std::filesystem::exists(dir / "keys" / "ab" / "cdef.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "pre views"));
  KVT::ImageCache::instance().setDirectory({});  // the folder stays for the process otherwise
}

}  // namespace
