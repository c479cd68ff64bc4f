// Copies of the herz-jesus-p8 photos with GPS tags written into them (the survey's centres placed
// on the globe), made into a project by the project model, the positions imported from the tags,
// and the AT registered to them by the built engine and the built AT worker.
#include <gtest/gtest.h>

#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "kernel/project/photo_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using KVT::operator-;

TEST(EngineATDatasets, HerzJesusRegisteredToTheGpsTagsOfItsPhotos) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::EngineWorld world;
  // The tags give heights above the ellipsoid, as the copies were written.
  lvx::testing::ScopedGpsAltitudeReference ellipsoidHeights(true);
  const lvx::testing::SurveyOnTheGlobe globe;
  const fs::path copies = world.path() / "tagged";
  for (const KVT::Photo& photo : survey->calib.photos) {
    const fs::path path = survey->calib.absoluteImagePath(photo);
    lvx::testing::writeTaggedCopy(path, copies / path.filename(),
                                  globe(survey->calib.poses.find(photo.poseId)->transform.center),
                                  globe.ellipsoid());
  }

  lvx::testing::ModelProject model(world.path() / "model" / "Tagged.lvp");
  Block& input = model.addBlock("Tagged");
  lvx::testing::addHerzJesusPhotos(input, *survey, copies);
  // The positions imported from the tags, as the desktop program's import does.
  for (const auto& photo : input.photogroups().list().front()->photos()) {
    ASSERT_TRUE(photo->hasGPSTags()) << photo->imagePath;
    photo->setPoseCenterFromGPS();
  }
  input.setPositioningLevel(PositioningLevel::Georeferenced);
  ASSERT_EQ(input.photogroups().numPhotosWithCenter(), 8u);

  AT& at = model.addATBlock(input, PositioningMode::RigidRegistrationFromImagePositions);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(600));
  EXPECT_EQ(run.exitCode, 0) << run.output;

  lvx::testing::expectCompletedAT(at, 8);
  if (HasFatalFailure()) return;
  Block& block = *at.block();
  // Registered to positions on the globe, the block is georeferenced.
  EXPECT_EQ(block.positioningLevel(), PositioningLevel::Georeferenced);
  const std::string report = lvx::testing::readText(block.directory() / "ATReport.html");
  EXPECT_NE(report.find("- Positioning mode: Rigid registration from photo positions<br>"),
            std::string::npos);
  const std::size_t table = report.find("<br><u>Rigid registration error per photo:</u><br>");
  ASSERT_NE(table, std::string::npos);
  std::size_t rows = 0;
  for (std::size_t row = report.find("<tr><td", table); row != std::string::npos;
       row = report.find("<tr><td", row + 1))
    ++rows;
  EXPECT_EQ(rows, 8u) << "a row per photo with a position";
  for (const auto& photo : block.photogroups().list().front()->photos()) {
    ASSERT_TRUE(photo->poseCenter);
    const KVT::Vec3 truth = globe(lvx::testing::surveyedPose(*survey, *photo).center);
    EXPECT_LT(KVT::norm(*photo->poseCenter - truth), 0.01) << photo->imagePath;
  }
}

}  // namespace
