// herz-jesus-p8 made into a project by the project model, its ATs submitted by the AT item and run
// by the built engine and the built AT worker: one block with the automatic vertical, then one
// registered to six control points placed on the globe; both share the project's keypoints. And
// the engine stopped, or the job cancelled, while the worker extracts keypoints. And a project
// whose folder name holds quotes, blanks and an ampersand.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/at_dataset_testing.h"
#include "engine/engine_testing.h"
#include "testing/capture.h"

namespace {

namespace fs = std::filesystem;
using namespace MasterKernel;
using KVT::operator-;
using KVT::operator+;
using KVT::operator*;

// The point nearest to the rays of the surveyed cameras through the measured pixels.
std::optional<KVT::Vec3> surveyedIntersection(
    const std::vector<std::pair<const lvx::testing::SurveyedCamera*, KVT::Vec2>>& rays) {
  KVT::Matrix_3 normal;
  KVT::Vec3 right{0, 0, 0};
  for (const auto& [camera, pixel] : rays) {
    const KVT::Vec3 centre = camera->C;
    KVT::Vec3 d = lvx::testing::surveyedBackProjection(*camera, pixel[0], pixel[1], 1.0) - centre;
    d = (1 / KVT::norm(d)) * d;
    KVT::Matrix_3 projector = KVT::Matrix_3::identity();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) projector(r, c) -= d[r] * d[c];
    normal = normal + projector;
    right = right + projector * centre;
  }
  const auto inverse = normal.inverse();
  if (!inverse) return std::nullopt;
  return *inverse * right;
}

// Six points spread over the facade: tie points of an AT of the photos, placed by the survey's
// cameras, measured exactly where the survey sees them, positioned on the globe. Each next point
// is the one farthest from those chosen.
std::vector<ControlPoint> controlPointsOnTheFacade(
    const KVT::Calib& at, const std::map<std::int32_t, const lvx::testing::SurveyedCamera*>& survey,
    const lvx::testing::SurveyOnTheGlobe& globe, std::int32_t srsId) {
  std::vector<ControlPoint> candidates;
  std::vector<KVT::Vec3> positions;
  for (const auto& point : at.tiePoints) {
    if (point.measures.size() < 4) continue;
    std::vector<std::pair<const lvx::testing::SurveyedCamera*, KVT::Vec2>> rays;
    for (const KVT::ImageMeasure& m : point.measures)
      rays.push_back({survey.at(m.photoId), {m.x, m.y}});
    const auto position = surveyedIntersection(rays);
    if (!position) continue;
    // Only points the survey sees where they were matched (no false match).
    const bool consistent = std::all_of(rays.begin(), rays.end(), [&](const auto& ray) {
      const auto pixel = lvx::testing::surveyedProjection(*ray.first, *position);
      return std::hypot(pixel.u - ray.second[0], pixel.v - ray.second[1]) < 0.5;
    });
    if (!consistent) continue;
    ControlPoint control;
    control.position = globe(*position);
    control.srsId = srsId;
    for (const auto& [id, camera] : survey) {
      const auto pixel = lvx::testing::surveyedProjection(*camera, *position);
      if (lvx::testing::insideSurveyedPhoto(*camera, pixel))
        control.measurements.push_back({id, {pixel.u, pixel.v}});
    }
    if (control.measurements.size() < 4) continue;
    candidates.push_back(control);
    positions.push_back(*position);
  }
  std::vector<ControlPoint> chosen;
  std::vector<double> distance(candidates.size(), std::numeric_limits<double>::infinity());
  for (std::size_t next = 0; !candidates.empty() && chosen.size() < 6;) {
    chosen.push_back(candidates[next]);
    chosen.back().name = "GCP " + std::to_string(chosen.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
      distance[i] = std::min(distance[i], KVT::norm(positions[i] - positions[next]));
    next = static_cast<std::size_t>(std::max_element(distance.begin(), distance.end()) -
                                    distance.begin());
  }
  return chosen;
}

TEST(EngineATDatasets, HerzJesusOrientedUprightAndRegisteredToControlPoints) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "model" / "HerzJesus.lvp");
  Block& input = model.addBlock("Herz-Jesus");
  lvx::testing::addHerzJesusPhotos(input, *survey, survey->folder / "images");
  ASSERT_EQ(input.photogroups().numPhotos(), 8u);
  std::map<std::int32_t, const lvx::testing::SurveyedCamera*> surveyOf;
  for (const auto& photo : input.photogroups().list().front()->photos())
    for (const auto& camera : survey->surveys)
      if (camera.photo == photo->imagePath.filename().string()) surveyOf[photo->id] = &camera;
  ASSERT_EQ(surveyOf.size(), 8u);

  // The AT with the vertical found from the photos.
  AT& upright = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(upright.submitNew(world.queue()), 0);
  const auto runEngine = [&] {
    const lvx::testing::EngineRun run =
        world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(600));
    EXPECT_EQ(run.exitCode, 0) << run.output;
  };
  runEngine();
  lvx::testing::expectCompletedAT(upright, 8);
  if (HasFatalFailure()) return;
  EXPECT_EQ(upright.block()->positioningLevel(), PositioningLevel::Relative);
  // The vertical: the survey's up (its -z axis) is now +z.
  for (const auto& photo : upright.block()->photogroups().list().front()->photos()) {
    ASSERT_TRUE(photo->poseRotation);
    const KVT::Matrix_3& before = lvx::testing::surveyedPose(*survey, *photo).rotation;
    const KVT::Vec3 up = photo->poseRotation->transposed() * (before * KVT::Vec3{0, 0, -1});
    EXPECT_GT(up[2] / KVT::norm(up), std::cos(1.0 * M_PI / 180))
        << photo->imagePath << ": " << up[0] << " " << up[1];
  }

  // Six control points on the facade, on the globe, and a second AT of the photos registered
  // to them; it finds the first one's keypoint files.
  KVT::Calib result;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(result.load(upright.block()->atFilePath(), KVT::Calib::kAllSections, true));
  }
  const lvx::testing::SurveyOnTheGlobe globe;
  const std::int32_t ecef =
      model.project.spatialReferenceSystems().findOrAdd("EPSG:4978", "Geocentric ECEF");
  input.controlPoints().points = controlPointsOnTheFacade(result, surveyOf, globe, ecef);
  ASSERT_EQ(input.controlPoints().points.size(), 6u);
  AT& registered = model.addATBlock(input, PositioningMode::RigidRegistrationFromControlPoints);
  ASSERT_EQ(registered.submitNew(world.queue()), 0);
  runEngine();
  lvx::testing::expectCompletedAT(registered, 8);
  if (HasFatalFailure()) return;
  // Registered to control points on the globe, the block is georeferenced.
  EXPECT_EQ(registered.block()->positioningLevel(), PositioningLevel::Georeferenced);
  const std::string log = lvx::testing::readContainer(registered.logFilePath(), "txt");
  EXPECT_NE(log.find("Keeping previously extracted keypoints"), std::string::npos);
  // The centres are those of the survey on the globe, with no further alignment. The AT places
  // the control points 3 to 8 mm from their survey (its own shape error, 0.1 to 0.3 px of
  // triangulation error), and the similarity fitted to them on the facade carries that over the
  // metres to the cameras: up to 1.4 cm, where the best similarity on the centres themselves
  // leaves at most 7 mm.
  for (const auto& photo : registered.block()->photogroups().list().front()->photos()) {
    ASSERT_TRUE(photo->poseCenter);
    const KVT::Vec3 truth = globe(lvx::testing::surveyedPose(*survey, *photo).center);
    EXPECT_LT(KVT::norm(*photo->poseCenter - truth), 0.02) << photo->imagePath;
  }
}

// The folder's name reaches the stages as it is: none of its characters ends an argument.
TEST(EngineATDatasets, ProjectFolderNamesHoldingQuotesBlanksAndAmpersands) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "the \"survey\" it's & co" / "HerzJesus.lvp");
  Block& input = model.addBlock("Herz-Jesus");
  lvx::testing::addHerzJesusPhotos(input, *survey, survey->folder / "images");
  AT& at = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  const lvx::testing::EngineRun run =
      world.run({world.queue().string(), "--type", "AT"}, std::chrono::seconds(600));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  lvx::testing::expectCompletedAT(at, 8);
  EXPECT_FALSE(fs::is_empty(model.project.projectFilesDirectory() / "keypoints"));
}

// Keypoint files in the project's folder, and whether an unfinished one (".part", ".lock") is
// among them.
std::pair<std::size_t, bool> keypointFiles(const fs::path& folder) {
  std::pair<std::size_t, bool> found{0, false};
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().extension() == ".bin")
      ++found.first;
    else
      found.second = true;
  }
  return found;
}

// The engine stopped while LVXAT extracts keypoints puts the job back in the queue; removed from
// "Running" by the AT item, the job ends "Cancelled". Neither leaves an unfinished keypoint file.
TEST(EngineATDatasets, StoppedOrCancelledDuringExtraction) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto survey = lvx::testing::herzJesusBlock(options);
  if (!survey) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::EngineWorld world;
  lvx::testing::ModelProject model(world.path() / "model" / "Stopped.lvp");
  Block& input = model.addBlock("Herz-Jesus");
  lvx::testing::addHerzJesusPhotos(input, *survey, survey->folder / "images");
  AT& at = model.addATBlock(input, PositioningMode::AutomaticVertical);
  ASSERT_EQ(at.submitNew(world.queue()), 0);
  const fs::path keypoints = model.project.projectFilesDirectory() / "keypoints";
  // Waits until the worker is seen extracting keypoints; false when the job ends unseen. The
  // engine writes the newest message once a second, so an extraction shorter than that is never
  // seen.
  const auto seenExtracting = [&] {
    bool ended = false;
    const bool seen = lvx::testing::EngineWorld::eventually(
        [&] {
          at.updateStatus();
          const JobStatus status = at.jobState().status;
          // (Not "Cancelled": an interrupted job's file on its way from "Pending" to "Running"
          // reads so for a moment.)
          ended = status == JobStatus::Completed || status == JobStatus::Failed;
          return ended || (status == JobStatus::Running && at.progress() == 5);
        },
        std::chrono::seconds(300));
    return seen && !ended;
  };

  world.start({world.queue().string(), "--type", "AT"});
  ASSERT_TRUE(seenExtracting());
  ::kill(world.enginePid(), SIGTERM);
  lvx::testing::EngineRun run = world.wait(std::chrono::seconds(300));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  at.updateStatus();
  EXPECT_EQ(at.jobState().status, JobStatus::Pending);
  // The worker's own last word (a test process starved for the seconds of the extraction would
  // see a later stage named).
  EXPECT_EQ(at.jobMessage().rfind("Interrupted during ", 0), 0u) << at.jobMessage();
  EXPECT_FALSE(keypointFiles(keypoints).second) << "no unfinished keypoint file";
  const std::string log = lvx::testing::readContainer(at.logFilePath(), "txt");
  EXPECT_NE(log.find("Starting LVXAT"), std::string::npos) << "the log of the stopped run";

  // The stop may have come only after the last keypoint file was written (the engine looks for
  // it once a second): the rerun would then reuse them all and pass the extraction unseen.
  fs::remove_all(keypoints);
  world.start({world.queue().string(), "--type", "AT"});
  ASSERT_TRUE(seenExtracting()) << at.jobMessage();
  EXPECT_TRUE(at.cancelJob());
  run = world.wait(std::chrono::seconds(300));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  at.updateStatus();
  EXPECT_EQ(at.jobState().status, JobStatus::Cancelled);
  EXPECT_TRUE(at.canSubmitAgain());
  EXPECT_FALSE(keypointFiles(keypoints).second) << "no unfinished keypoint file";
}

}  // namespace
