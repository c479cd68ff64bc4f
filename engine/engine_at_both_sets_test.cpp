// One block of both photo sets, made by the project model and run by the built engine and LVXAT:
// the hand-held sceaux-castle sequence is oriented, the eight herz-jesus photos it shares nothing
// with stay out of the result and show "undefined" in the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "testing/datasets.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;

TEST(EngineATDatasets, ABlockOfBothSetsOrientsTheLargerOne) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!survey || !datasets) GTEST_SKIP() << "the shared photo sets are absent";
  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "model" / "Both.lvp");
  Block& input = model.addBlock("Both sets");
  lvx::testing::addHerzJesusPhotos(input, *survey, survey->folder / "images");
  std::vector<fs::path> sceaux;
  for (const auto& entry : fs::directory_iterator(*datasets / "sceaux-castle" / "images"))
    if (entry.path().extension() == ".JPG") sceaux.push_back(entry.path());
  ASSERT_EQ(sceaux.size(), 11u);
  for (const fs::path& photo : sceaux) ASSERT_TRUE(input.photogroups().addPhoto(photo)) << photo;
  ASSERT_EQ(input.photogroups().list().size(), 2u);
  ASSERT_EQ(input.photogroups().numPhotos(), 19u);

  AT& at = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(900));
  EXPECT_EQ(run.exitCode, 0) << run.output;

  at.updateStatus();
  ASSERT_EQ(at.jobState().status, JobStatus::Completed) << at.jobMessage();
  EXPECT_EQ(at.photoCount(), 11);
  const Block& block = *at.block();
  const std::string report = lvx::testing::readText(block.directory() / "ATReport.html");
  for (const auto& group : block.photogroups().list()) {
    for (const auto& photo : group->photos()) {
      const bool isSceaux =
          std::find(sceaux.begin(), sceaux.end(), photo->imagePath) != sceaux.end();
      EXPECT_EQ(photo->hasCompletePose() && photo->component == 1, isSceaux) << photo->imagePath;
      // The photo's row in the report: its cells before the AT are undefined (no input pose),
      // and after it too when it was left out.
      const std::size_t row = report.find(photo->imagePath.filename().string());
      ASSERT_NE(row, std::string::npos) << photo->imagePath;
      const std::string cells = report.substr(row, report.find("</tr>", row) - row);
      std::size_t undefined = 0;
      for (std::size_t found = cells.find("undefined"); found != std::string::npos;
           found = cells.find("undefined", found + 1))
        ++undefined;
      EXPECT_EQ(undefined, isSceaux ? 1u : 2u) << cells;
    }
  }
  const std::string log = lvx::testing::readContainer(at.logFilePath(), "txt");
  EXPECT_NE(log.find("Ending LVXAT"), std::string::npos) << "the log deciphers whole";
}

}  // namespace
