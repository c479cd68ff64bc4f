// The AT worker on a real photo set: keypoints, pairs, tie points and bundle adjustment from the
// surveyed poses, the vertical found from the photos, an interruption and the reuse of keypoints.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "at/base/similarity.h"
#include "at/job/at_report.h"
#include "at/job/lvxat_testing.h"
#include "at/orientation/nearest_rotation.h"
#include "core/identity.h"
#include "core/property_tree.h"
#include "data/calib.h"
#include "testing/capture.h"
#include "testing/datasets.h"
#include "testing/scoped_resource_limit.h"
#include "testing/scoped_variable.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using KVT::operator-;

// The keypoint files of the project with their last write times, and the unfinished files
// (".part" or ".lock") among them.
struct KeypointFolder {
  // The key is the full path, so comparing two of these maps with == tells whether the same files
  // exist with the same write times. The reuse checks of the first test rest on that.
  std::map<std::string, fs::file_time_type> files;
  // File names without their folder, kept for the failure message.
  std::vector<std::string> unfinished;
};

// Walks the folder with its subfolders and sorts the regular files by extension: .bin counts as
// finished, the rest as unfinished. A missing folder gives two empty lists, so the function can be
// polled while a worker is still starting its extraction.
KeypointFolder listKeypoints(const fs::path& folder) {
  KeypointFolder result;
  // The directory iterator throws on a missing path, so a poll ahead of the folder's creation
  // would end the test with an exception.
  if (!fs::exists(folder)) return result;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    // The last extension decides: "x.bin" is finished, while "x.bin.part" has the extension
    // ".part" and goes to the unfinished ones.
    if (entry.path().extension() == ".bin")
      result.files[entry.path().string()] = entry.last_write_time();
    else
      result.unfinished.push_back(name);
  }
  return result;
}

// Gives one string per message, in order of arrival. A message without a progress value becomes
// "-", as the closing status message does, so the expected lists below end with that mark.
std::vector<std::string> progressOf(const lvx::testing::WorkerRun& run) {
  std::vector<std::string> progress;
  for (const auto& m : run.messages) progress.push_back(m.get("Feedback.Progress", "-"));
  return progress;
}

// Runs the worker repeatedly in one project: Block_1 interrupted, Block_1 to its end, Block_2 on
// the same photos, then Block_3 interrupted in a later stage. The order matters, since the second
// and third runs are judged against the keypoint files left before them.
TEST(LVXATSurvey, OrientsHerzJesusAndFindsItsVertical) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto block = lvx::testing::herzJesusBlock(options);
  if (!block) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  const fs::path project = dir / "survey" / "project.lvxp";
  const fs::path files = dir / "survey" / "Project files";
  // A copy without tie points and pairs, so the worker has to compute them. The surveyed poses
  // stay in: they are the start values of the run and the truth that its result is compared with.
  KVT::Calib input = block->calib;
  input.tiePoints.clear();
  input.pairs.clear();

  // Prepares the block's folder with its AT0.bin and writes its definition, whose path it returns.
  // The project path is the same for each id, which is what makes the blocks share one keypoints
  // folder. The checks inside are EXPECT because a fatal assertion returns without a value and so
  // cannot stand in a lambda that returns a string.
  const auto definitionOf = [&](const std::string& id) {
    KVT::ptree tree;
    tree.put("JobDefinition.Project.Block.AT.Job.ProjectPath", project.string());
    tree.put("JobDefinition.Project.Block.Id", id);
    tree.put("JobDefinition.Project.Block.AT.PositioningMode", "AutomaticVertical");
    // Adjust starts from the poses in AT0.bin, whereas scratchDefinition asks for Compute, which
    // has to find them from the photos.
    const std::pair<const char*, const char*> policies[] = {
        {"RotationPolicy", "Adjust"},  {"CenterPolicy", "Adjust"}, {"FocalPolicy", "Adjust"},
        {"PrincipalPolicy", "Keep"},   {"RadialPolicy", "Adjust"}, {"TangentialPolicy", "Keep"},
        {"TiePointsPolicy", "Compute"}};
    for (const auto& [key, value] : policies)
      tree.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, value);
    fs::create_directories(files / id);
    EXPECT_TRUE(input.save(files / id / "AT0.bin", KVT::Calib::kAllSections));
    const fs::path path = dir / (id + ".definition");
    EXPECT_TRUE(KVT::savePropertyTree(tree, path, true));
    return path.string();
  };
  fs::create_directories(dir / "work");
  // The callback gets each feedback message together with the running process, so a test can
  // signal the worker at a chosen stage. The block's id goes into the names of the log and the
  // channel, which keeps those of different blocks apart.
  const auto runBlock = [&](const std::string& id, std::vector<std::string> extra,
                            const auto& onMessage) {
    std::vector<std::string> arguments = {"--definition", definitionOf(id)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return lvx::testing::runLVXAT(arguments, dir / "work", dir / (id + ".log"), "job-" + id,
                                  onMessage);
  };
  const auto none = [](const KVT::Feedback&, KVT::ChildProcess&) {};

  // Stopped by the engine once the extraction has finished a keypoint file.
  const auto interrupted =
      runBlock("Block_1", {}, [&](const KVT::Feedback& m, KVT::ChildProcess& worker) {
        // Progress 5 announces the keypoint extraction; the default of -1 lets messages without a
        // progress value pass by. The callback then waits for the first finished file before it
        // sends the signal, so that the interruption leaves something for the rerun to reuse.
        if (m.get("Feedback.Progress", -1) != 5) return;
        // The wait is bounded so that an extraction without output cannot hang the test. After two
        // minutes the signal goes out regardless, and the check for at least one finished file
        // reports the problem.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (listKeypoints(files / "keypoints").files.empty() &&
               std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker.sendSignal(SIGTERM);
      });
  EXPECT_EQ(interrupted.exitCode, KVT::kInterruptedExitCode) << interrupted.log;
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(interrupted.messages.empty());
  EXPECT_EQ(interrupted.messages.back().get("Feedback.Status", ""), "Interrupted");
  EXPECT_EQ(interrupted.messages.back().get("Feedback.Message", ""),
            "Interrupted during keypoint extraction.");
  // Listed after the worker has exited, so nothing changes it any more. Its write times are the
  // reference for the reuse check after the rerun.
  const KeypointFolder afterInterruption = listKeypoints(files / "keypoints");
  EXPECT_TRUE(afterInterruption.unfinished.empty())
      << "left: " << ::testing::PrintToString(afterInterruption.unfinished);
  EXPECT_FALSE(afterInterruption.files.empty());
  EXPECT_FALSE(fs::exists(files / "Block_1" / "ATReport.html.part"));

  // The rerun completes and keeps the keypoint files it finds.
  const auto completed = runBlock("Block_1", {"--keep_tmp_files"}, none);
  ASSERT_EQ(completed.exitCode, 0) << completed.log;
  // The sequence lacks the 30 that the run from scratch shows between 25 and 50, since the poses
  // are given here. The final "-" is the closing message, which carries a status in place of a
  // progress.
  EXPECT_EQ(progressOf(completed),
            (std::vector<std::string>{"0", "5", "25", "50", "75", "95", "-"}));
  const KVT::Feedback& last = completed.messages.back();
  EXPECT_EQ(last.get("Feedback.Status", ""), "Completed");
  EXPECT_EQ(last.get("Feedback.NumberOfPhotos", 0), 8);
  EXPECT_EQ(last.get("Feedback.PositioningLevel", ""), "Relative");
  EXPECT_NE(completed.log.find("Ending LVXAT"), std::string::npos) << "the log deciphers whole";
  const KeypointFolder keypoints = listKeypoints(files / "keypoints");
  EXPECT_EQ(keypoints.files.size(), 8u);
  // An unchanged write time shows that the file was not written again. If the rerun had removed a
  // file, at() would throw, which fails the test too.
  for (const auto& [path, time] : afterInterruption.files)
    EXPECT_EQ(keypoints.files.at(path), time) << "reused: " << path;
  // These stay in the work folder because the run was given --keep_tmp_files.
  for (const char* snapshot : {"AT1.bin", "AT2.bin", "AT5.bin", "AT6.bin", "AT7.bin"})
    EXPECT_TRUE(fs::exists(dir / "work" / snapshot)) << snapshot;

  KVT::Calib output;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(output.load(files / "Block_1" / "AT.bin", KVT::Calib::kAllSections, true));
  }
  ASSERT_EQ(output.photos.size(), 8u);
  // Up to a similarity the centres are those of the survey.
  std::vector<KVT::Vec3> centres, truth;
  // Photos are matched by id, and their poses through poseId on both sides, so the comparison does
  // not depend on the order in which the worker stores them. Equal indices in centres and truth
  // belong to the same photo.
  for (const auto& photo : output.photos) {
    centres.push_back(output.poses.find(photo.poseId)->transform.center);
    truth.push_back(input.poses.find(input.photos.find(photo.id)->poseId)->transform.center);
  }
  // The result is positioned relatively, so its origin, orientation and scale are free. Fitting
  // them away leaves errors in the survey's own units.
  const auto alignment = KVT::estimateSimilarity(centres, truth);
  ASSERT_TRUE(alignment);
  double squares = 0;
  for (size_t i = 0; i < centres.size(); ++i) {
    const double error = KVT::norm(alignment->apply(centres[i]) - truth[i]);
    squares += error * error;
    EXPECT_LT(error, 0.008) << i;
  }
  // This catches a general loss of accuracy that the limit per photo lets through: eight errors of
  // 0.005 pass the limit of 0.008, but their root mean square is 0.005 and fails here.
  EXPECT_LT(std::sqrt(squares / centres.size()), 0.004);
  // The vertical: the survey's up is its -z axis, which must now point along +z.
  const auto& photo = output.photos[0];
  const KVT::Matrix_3& before =
      input.poses.find(input.photos.find(photo.id)->poseId)->transform.rotation;
  const KVT::Matrix_3& after = output.poses.find(photo.poseId)->transform.rotation;
  // The rotations lead from world to camera. The one before takes the survey's up into this
  // photo's camera frame, and the transposed one after takes it from there into the worker's
  // world. Had the frame not been turned, the two would cancel and give (0, 0, -1), which fails
  // the check below.
  const KVT::Vec3 up = after.transposed() * (before * KVT::Vec3{0, 0, -1});
  // Divided by the norm, up[2] is the cosine of the angle to +z. The bound allows one degree, a
  // cosine of about 0.99985.
  EXPECT_GT(up[2] / KVT::norm(up), std::cos(1.0 * M_PI / 180)) << up[0] << " " << up[1];

  std::ifstream reportFile(files / "Block_1" / "ATReport.html");
  // The parentheses around the first iterator are needed: without them the line would declare a
  // function.
  const std::string report((std::istreambuf_iterator<char>(reportFile)),
                           std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("- Number of pairs: "), std::string::npos);
  // Counts the photos whose file name occurs somewhere in the report; a name that occurs twice
  // still adds one.
  size_t rows = 0;
  for (const auto& p : input.photos)
    rows += report.find(input.absoluteImagePath(p).filename().string()) != std::string::npos;
  EXPECT_EQ(rows, 8u);

  // A second block of the same photos shares the project's keypoint files.
  const auto second = runBlock("Block_2", {}, none);
  EXPECT_EQ(second.exitCode, 0) << second.log;
  // Equality covers paths and times, so this fails when Block_2 rewrites a keypoint file as well
  // as when it adds or removes one.
  EXPECT_EQ(listKeypoints(files / "keypoints").files, keypoints.files);

  // Interrupted by SIGINT during the adjustment: the report in progress goes with the process.
  // The signal goes out as soon as the adjustment's message arrives; a test process starved for
  // the whole adjustment (seconds) sees the worker reach its last stage first, and tries again on
  // a fresh block: that run says nothing about the worker.
  const auto interruptAdjustment = [&](const std::string& id) {
    // The signal is SIGINT here and SIGTERM in the first interruption, and both runs have to end
    // with the same exit code.
    return runBlock(id, {}, [](const KVT::Feedback& m, KVT::ChildProcess& w) {
      if (m.get("Feedback.Progress", -1) == 75) w.sendSignal(SIGINT);
    });
  };
  // In a complete run 95 comes after 75, so a run that has sent it got past the adjustment before
  // the signal took effect.
  const auto reachedTermination = [](const lvx::testing::WorkerRun& run) {
    return std::any_of(run.messages.begin(), run.messages.end(),
                       [](const KVT::Feedback& m) { return m.get("Feedback.Progress", -1) == 95; });
  };
  // Kept in step with the latest attempt, because the last check looks into the folder of the run
  // that is being judged.
  std::string id = "Block_3";
  auto stopped = interruptAdjustment(id);
  // Makes at most two more runs, Block_4 and Block_5, and none if the first was stopped in time.
  // The assignment in the argument updates id before the run starts.
  for (int attempt = 4; attempt <= 5 && reachedTermination(stopped); ++attempt)
    stopped = interruptAdjustment(id = "Block_" + std::to_string(attempt));
  EXPECT_FALSE(reachedTermination(stopped)) << "the signal never came during the adjustment";
  EXPECT_EQ(stopped.exitCode, KVT::kInterruptedExitCode) << stopped.log;
  ASSERT_FALSE(stopped.messages.empty());
  EXPECT_EQ(stopped.messages.back().get("Feedback.Message", ""),
            "Interrupted during bundle adjustment.");
  EXPECT_FALSE(fs::exists(files / id / "ATReport.html.part"));
}

}  // namespace

namespace {

// The angle in degrees of the rotation a^T b.
double angleBetween(const KVT::Matrix_3& a, const KVT::Matrix_3& b) {
  // The trace of a rotation is 1 + 2 cos(angle), which the next line solves for the cosine. Equal
  // rotations give the trace 3, the cosine 1 and 0 degrees; a half turn gives -1, -1 and 180
  // degrees.
  const KVT::Matrix_3 r = a.transposed() * b;
  const double cosine = (r(0, 0) + r(1, 1) + r(2, 2) - 1) / 2;
  // Rounding can put the cosine slightly beyond 1, where acos returns NaN. Without the clamp two
  // equal rotations could then fail the comparison with the limit.
  return std::acos(std::max(-1.0, std::min(1.0, cosine))) * 180 / M_PI;
}

// The definition of an AT of herz-jesus-p8 from scratch (photos without poses, no tie points) in
// a project in `dir`: block "Block_1" in "survey/Project files", work folder "work".
fs::path scratchDefinition(const lvx::testing::SurveyedBlock& block, const fs::path& dir) {
  const fs::path files = dir / "survey" / "Project files";
  fs::create_directories(files / "Block_1");
  fs::create_directories(dir / "work");
  // A copy, since the caller still needs the surveyed poses of the block to judge the result.
  KVT::Calib input = block.calib;
  input.tiePoints.clear();
  input.pairs.clear();
  // The survey is overwritten in the initial transform as well as in the current one, so the input
  // carries no pose from which the worker could start.
  for (auto& pose : input.poses) {
    pose.transform.rotation = KVT::Matrix_3();
    pose.transform.center = {0, 0, 0};
    pose.initialTransform = pose.transform;
  }
  // Failures here do not stop the caller, because the function has to return a path. A test that
  // uses it checks HasFailure() before it starts the worker.
  EXPECT_TRUE(input.save(files / "Block_1" / "AT0.bin", KVT::Calib::kAllSections));
  KVT::ptree tree;
  tree.put("JobDefinition.Project.Block.AT.Job.ProjectPath", (dir / "survey" / "p.lvxp").string());
  tree.put("JobDefinition.Project.Block.Id", "Block_1");
  tree.put("JobDefinition.Project.Block.AT.PositioningMode", "Arbitrary");
  // Rotations and centres are to be computed from the photos. Together with the mode Arbitrary
  // this leaves the frame of the result open, so it has to be aligned before it is compared.
  const std::pair<const char*, const char*> policies[] = {
      {"RotationPolicy", "Compute"}, {"CenterPolicy", "Compute"}, {"FocalPolicy", "Adjust"},
      {"PrincipalPolicy", "Keep"},   {"RadialPolicy", "Adjust"},  {"TangentialPolicy", "Keep"},
      {"TiePointsPolicy", "Compute"}};
  for (const auto& [key, value] : policies)
    tree.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, value);
  EXPECT_TRUE(KVT::savePropertyTree(tree, dir / "definition", true));
  return dir / "definition";
}

// Without start poses the run has one more stage, announced by progress 30, yet the centres must
// meet the same limits as those adjusted from the survey. The rotations are checked too, after an
// alignment of their own.
TEST(LVXATSurvey, OrientsHerzJesusFromScratch) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto block = lvx::testing::herzJesusBlock(options);
  if (!block) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  const fs::path files = dir / "survey" / "Project files";
  const fs::path definition = scratchDefinition(*block, dir.path());
  // Ends the test if scratchDefinition could not write its files, before a worker runs on
  // incomplete input.
  ASSERT_FALSE(HasFailure());

  const auto run = lvx::testing::runLVXAT({"--definition", definition.string()}, dir / "work",
                                          dir / "log", "scratch");
  ASSERT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(progressOf(run),
            (std::vector<std::string>{"0", "5", "25", "30", "50", "75", "95", "-"}));
  EXPECT_EQ(run.messages.back().get("Feedback.NumberOfPhotos", 0), 8);

  KVT::Calib output;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(output.load(files / "Block_1" / "AT.bin", KVT::Calib::kAllSections, true));
  }
  ASSERT_EQ(output.photos.size(), 8u);
  std::vector<KVT::Vec3> centres, truth;
  // Pointers into output and block, both of which have to stay alive and unchanged until the last
  // loop.
  std::vector<const KVT::Matrix_3*> rotations, truthRotations;
  for (const auto& photo : output.photos) {
    const auto& pose = output.poses.find(photo.poseId)->transform;
    const auto& surveyed =
        block->calib.poses.find(block->calib.photos.find(photo.id)->poseId)->transform;
    centres.push_back(pose.center);
    truth.push_back(surveyed.center);
    rotations.push_back(&pose.rotation);
    truthRotations.push_back(&surveyed.rotation);
  }
  const auto alignment = KVT::estimateSimilarity(centres, truth);
  ASSERT_TRUE(alignment);
  double squares = 0;
  for (size_t i = 0; i < centres.size(); ++i) {
    const double error = KVT::norm(alignment->apply(centres[i]) - truth[i]);
    squares += error * error;
    EXPECT_LT(error, 0.008) << i;
  }
  EXPECT_LT(std::sqrt(squares / centres.size()), 0.004);
  // The rotations, aligned by the rotation that fits them best (the chordal mean of P_i^T T_i).
  KVT::Matrix_3 sum = KVT::Matrix_3();
  // If the two frames differ by a rotation A, then P_i A = T_i, and P_i^T T_i is that same A for
  // each photo. Small errors make the products differ, and summing them evens this out.
  for (size_t i = 0; i < rotations.size(); ++i)
    sum = sum + rotations[i]->transposed() * *truthRotations[i];
  // A sum of rotations is in general not a rotation, so the nearest one is taken. Dividing by the
  // number of photos first is not needed, since a positive factor does not change which rotation
  // is nearest.
  const KVT::Matrix_3 align = nearestRotationMatrix(sum);
  for (size_t i = 0; i < rotations.size(); ++i)
    EXPECT_LT(angleBetween(*rotations[i] * align, *truthRotations[i]), 0.1) << i;
}

// A resident-set limit ("ulimit -m") far below what the AT needs: the watchdog's first reading
// ends the worker in the stage it is in, the log whole, the block's earlier results untouched and
// no unfinished file left.
TEST(LVXATSurvey, EndsAtTheMemoryLimit) {
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto block = lvx::testing::herzJesusBlock(options);
  if (!block) GTEST_SKIP() << "herz-jesus-p8 is not in the datasets folder";
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  // On one thread the worker is still busy when the watchdog first reads, five seconds on.
  lvx::testing::ScopedVariable threads("LVX_MAX_THREADS", "1");
  const fs::path files = dir / "survey" / "Project files";
  const fs::path definition = scratchDefinition(*block, dir.path());
  ASSERT_FALSE(HasFailure());
  // Plain text is enough here, as the files are compared by content after the run. A worker that
  // truncated or replaced one of them before it failed would be noticed.
  const std::map<std::string, std::string> earlier = {{"AT.bin", "the AT of an earlier run"},
                                                      {"ATReport.html", "its report"}};
  for (const auto& [name, text] : earlier) std::ofstream(files / "Block_1" / name) << text;

  lvx::testing::WorkerRun run;
  {
    // A child process inherits the resource limits of its parent, so the limit is set on the test
    // process around the run, and the braces end it before the checks. 20 << 20 is 20971520 bytes,
    // or 20 MiB.
    lvx::testing::ScopedResourceLimit limit(RLIMIT_RSS, 20 << 20);
    if (!limit.ok()) GTEST_SKIP() << "the hard resident-set limit is below 20 MiB";
    run = lvx::testing::runLVXAT({"--definition", definition.string()}, dir / "work", dir / "log",
                                 "memory");
  }
  EXPECT_EQ(run.exitCode, 1) << run.log;
  ASSERT_FALSE(run.messages.empty());
  const KVT::Feedback& last = run.messages.back();
  EXPECT_EQ(last.get("Feedback.Status", ""), "Failed");
  const std::string message = last.get("Feedback.Message", "");
  // The stage reached at the first reading depends on the machine, so the pattern accepts any name
  // in lower-case letters. regex_match has to cover the whole message, including the full stop.
  EXPECT_TRUE(std::regex_match(message, std::regex("Failed during [a-z ]+ due to insufficient "
                                                   "memory\\.")))
      << message;
  // The pattern above accepts this text as well. Ruling it out makes sure that the worker had got
  // beyond its first stage.
  EXPECT_NE(message, "Failed during initialization due to insufficient memory.");
  EXPECT_NE(run.log.find("The process will automatically terminate if memory usage exceeds 19 MB"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("Error: not enough memory left, high risk of swapping"), std::string::npos)
      << "the log deciphers whole";
  for (const auto& [name, text] : earlier) {
    std::ifstream in(files / "Block_1" / name);
    // The empty braces make a default iterator, which marks the end of the stream.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << name;
  }
  // Searches the whole of "Project files", and so the shared keypoint files as well as the block's
  // own folder.
  for (const auto& entry : fs::recursive_directory_iterator(files))
    EXPECT_TRUE(entry.path().extension() != ".part" && entry.path().extension() != ".lock")
        << "unfinished: " << entry.path();
}

}  // namespace

namespace {

// The hand-held sequence from scratch, the vertical from the photos.
TEST(LVXATSurvey, OrientsSceauxCastleFromScratch) {
  const std::optional<fs::path> datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets are absent";
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(*datasets / "sceaux-castle" / "images"))
    if (entry.path().extension() == ".JPG") images.push_back(entry.path());
  // A directory is listed in no particular order. Sorting ties the photo ids to the file names, so
  // an id in a failure means the same image on each machine.
  std::sort(images.begin(), images.end());
  ASSERT_EQ(images.size(), 11u);
  const double focal = 2905.88;  // images/K.txt
  KVT::Calib input;
  // The principal point is the image centre: 2832 / 2 = 1416 and 2128 / 2 = 1064. The policies
  // below keep it, while the focal length is a start value that the adjustment may change.
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 2832;
  camera.height = 2128;
  camera.focalLength = focal;
  camera.principalPoint = {1416, 1064};
  input.cameras.insert(camera);
  // Pose and photo share the id i, and the photos share camera 0. The poses stay as constructed,
  // since the policies ask for them to be computed.
  for (size_t i = 0; i < images.size(); ++i) {
    KVT::Pose pose;
    pose.id = static_cast<int32_t>(i);
    input.poses.insert(pose);
    KVT::Photo photo;
    photo.id = photo.poseId = static_cast<int32_t>(i);
    photo.cameraId = 0;
    photo.imagePath = images[i].string();
    input.photos.insert(photo);
  }
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  const fs::path files = dir / "castle" / "Project files";
  fs::create_directories(files / "Block_1");
  fs::create_directories(dir / "work");
  ASSERT_TRUE(input.save(files / "Block_1" / "AT0.bin", KVT::Calib::kAllSections));
  KVT::ptree tree;
  tree.put("JobDefinition.Project.Block.AT.Job.ProjectPath", (dir / "castle" / "p.lvxp").string());
  tree.put("JobDefinition.Project.Block.Id", "Block_1");
  tree.put("JobDefinition.Project.Block.AT.PositioningMode", "AutomaticVertical");
  const std::pair<const char*, const char*> policies[] = {
      {"RotationPolicy", "Compute"}, {"CenterPolicy", "Compute"}, {"FocalPolicy", "Adjust"},
      {"PrincipalPolicy", "Keep"},   {"RadialPolicy", "Adjust"},  {"TangentialPolicy", "Keep"},
      {"TiePointsPolicy", "Compute"}};
  for (const auto& [key, value] : policies)
    tree.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, value);
  ASSERT_TRUE(KVT::savePropertyTree(tree, dir / "definition", true));

  const auto run = lvx::testing::runLVXAT({"--definition", (dir / "definition").string()},
                                          dir / "work", dir / "log", "castle");
  ASSERT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(run.messages.back().get("Feedback.NumberOfPhotos", 0), 11);
  EXPECT_EQ(run.messages.back().get("Feedback.PositioningLevel", ""), "Relative");
  KVT::Calib output;
  {
    lvx::testing::Quiet quiet;
    ASSERT_TRUE(output.load(files / "Block_1" / "AT.bin", KVT::Calib::kAllSections, true));
  }
  ASSERT_EQ(output.photos.size(), 11u);
  const KVT::MeasureStatistics errors = KVT::collectPhotoErrors(output, output);
  double sum = 0;
  // The count is checked along with the sum, so that a photo without measured errors is reported
  // and cannot quietly improve the mean.
  for (size_t i = 0; i < errors.counts.size(); ++i) {
    EXPECT_GT(errors.counts[i], 0) << i;
    sum += errors.medians[i];
  }
  // A few gross errors hardly move the median of a photo, and one poor photo moves the mean by an
  // eleventh of its excess: a median 1.1 pixels higher adds 0.1.
  EXPECT_LT(sum / errors.counts.size(), 0.7) << "mean median reprojection error, pixels";
  // K.txt's focal is nominal (its principal point is the image centre), not a calibration: the
  // lens has strong barrel distortion, which trades off with the focal. COLMAP 3.8's bundle
  // adjustment of its reconstruction of these photos with two radial terms ends at 2990 px (one
  // term: 2972, none: 3060); ours must find the same focal within 1 %.
  EXPECT_NEAR(output.cameras[0].focalLength, 2990.0, 29.9) << "adjusted focal, pixels";
  // The check before it is not fatal, so the value is printed whether it passed or not.
  std::cout << "Adjusted focal length " << output.cameras[0].focalLength << " px (K.txt: " << focal
            << ")" << std::endl;
  for (const auto& photo : output.photos) {
    // The image's up direction, (0, -1, 0) in the camera frame, seen in the world.
    const KVT::Matrix_3& r = output.poses.find(photo.poseId)->transform.rotation;
    // The transposed rotation leads from the camera to the world. A positive z asks just that the
    // image's up lies less than 90 degrees from the vertical, which leaves room for tilted photos
    // and still fails if the scene comes out upside down.
    EXPECT_GT((r.transposed() * KVT::Vec3{0, -1, 0})[2], 0) << photo.id;
  }
}

}  // namespace
