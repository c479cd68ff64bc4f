// The AT worker on herz-jesus-p8 from an empty keypoints folder (orientation from scratch, all
// cores) beside the reference (an installed COLMAP, see at/job/colmap_benchmarks.sh: CPU
// extraction with one camera, exhaustive matching, mapping) on the same photos and machine, both
// on all cores (or LVX_MAX_THREADS threads when it is set):
// - ours: the wall time and peak resident memory of each stage the worker reports, and of the
//   whole process;
// - the reference: the time and peak memory of each command;
// - the ratio of the wall times (target at most 0.5), our peak (target at most 4 GB), and both
//   accuracies against the survey (rotations and centres after a similarity).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "at/base/colmap_reference_testing.h"
#include "at/global/durevez_testing.h"
#include "at/job/lvxat_testing.h"
#include "core/property_tree.h"
#include "core/thread_count.h"
#include "data/calib.h"
#include "jobs/feedback_queue.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/surveyed_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kDegree = M_PI / 180.0;

struct Stage {
  std::string message;
  double start = 0;   // seconds from the worker's start
  double peakMB = 0;  // the highest resident memory sampled while the stage ran
};

void printAccuracy(const char* who, const KVT::Calib& estimate, const KVT::Calib& truth) {
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(estimate, truth);
  std::printf(
      "%-9s accuracy: %zu photos, rotation error mean %.4f max %.4f degree, centre RMS %.4f max "
      "%.4f m\n",
      who, e.poses, e.meanRotation / kDegree, e.maxRotation / kDegree, e.centreRms, e.maxCentre);
}

// The worker's definition of an AT from scratch in the project folder under `dir`.
fs::path writeJob(const fs::path& dir, const KVT::Calib& truth) {
  const fs::path files = dir / "project" / "Project files";
  fs::create_directories(files / "Block_1");
  fs::create_directories(dir / "work");
  KVT::Calib input = truth;
  input.tiePoints.clear();
  input.pairs.clear();
  for (KVT::Pose& pose : input.poses) {
    pose.transform = KVT::RigidTransform();
    pose.initialTransform = pose.transform;
  }
  {
    lvx::testing::Quiet quiet;
    if (!input.save(files / "Block_1" / "AT0.bin", KVT::Calib::kAllSections)) return {};
  }
  KVT::ptree tree;
  tree.put("JobDefinition.Project.Block.AT.Job.ProjectPath", (dir / "project" / "p.lvxp").string());
  tree.put("JobDefinition.Project.Block.Id", "Block_1");
  tree.put("JobDefinition.Project.Block.AT.PositioningMode", "Arbitrary");
  const std::pair<const char*, const char*> policies[] = {
      {"RotationPolicy", "Compute"}, {"CenterPolicy", "Compute"}, {"FocalPolicy", "Adjust"},
      {"PrincipalPolicy", "Keep"},   {"RadialPolicy", "Adjust"},  {"TangentialPolicy", "Keep"},
      {"TiePointsPolicy", "Compute"}};
  for (const auto& [key, value] : policies)
    tree.put(std::string("JobDefinition.Project.Block.AT.Settings.") + key, value);
  if (!KVT::savePropertyTree(tree, dir / "definition", true)) return {};
  return dir / "definition";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  lvx::testing::SurveyedBlockOptions options;
  options.sharedCamera = true;
  const auto block = lvx::testing::herzJesusBlock(options);
  if (!block) {
    std::printf("herz-jesus-p8 is not in the datasets folder\n");
    return 0;
  }
  std::printf("herz-jesus-p8, %zu photos, %d threads, load average %.1f\n",
              block->calib.photos.size(), KVT::getMaxThreads(), lvx::testing::loadAverage());
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  const fs::path definition = writeJob(dir.path(), block->calib);
  if (definition.empty()) {
    std::printf("cannot write the job\n");
    return 1;
  }

  // Ours: the worker as the engine runs it, its stages told by its feedback.
  const std::string channel = "lvxat-bench-" + std::to_string(::getpid());
  KVT::FeedbackQueue engine;
  if (!engine.create(channel)) {
    std::printf("cannot create the feedback channel\n");
    return 1;
  }
  std::vector<Stage> stages;
  const Clock::time_point start = Clock::now();
  KVT::Feedback message;
  const auto tick = [&](KVT::ChildProcess& worker) {
    while (engine.receive(message)) {
      const std::string text = message.get("Feedback.Message", "");
      if (message.get("Feedback.Status", "") != "Running" || text.empty()) continue;
      if (!stages.empty() && stages.back().message == text) continue;
      stages.push_back({text, std::chrono::duration<double>(Clock::now() - start).count(), 0});
    }
    if (stages.empty()) return;
    if (const std::optional<double> mb = lvx::testing::residentMB(worker.processId(), false))
      stages.back().peakMB = std::max(stages.back().peakMB, *mb);
  };
  const lvx::testing::MeasuredRun ours = lvx::testing::runMeasured(
      {LVXAT_PROGRAM, "--definition", definition.string(), "--feedback", channel}, dir / "work",
      dir / "log", tick);
  engine.close();
  KVT::FeedbackQueue::remove(channel);
  std::printf("ours: LVXAT exit %d, %.2f s, peak %.0f MB (target at most 4096 MB)\n", ours.exitCode,
              ours.seconds, ours.peakMB);
  double ourExtraction = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const double end = i + 1 < stages.size() ? stages[i + 1].start : ours.seconds;
    if (stages[i].message == "Extracting keypoints...") ourExtraction = end - stages[i].start;
    std::printf("      %-34s %8.2f s   peak %.0f MB\n", stages[i].message.c_str(),
                end - stages[i].start, stages[i].peakMB);
  }
  KVT::Calib output;
  bool loaded = false;
  {
    lvx::testing::Quiet quiet;
    loaded = output.load(dir / "project" / "Project files" / "Block_1" / "AT.bin",
                         KVT::Calib::kAllSections, true);
  }
  if (ours.exitCode == 0 && loaded) printAccuracy("ours", output, block->calib);

  const std::optional<fs::path> colmap = lvx::testing::findColmap();
  if (!colmap) {
    std::printf("reference: COLMAP not found (run at/job/colmap_benchmarks.sh)\n");
    return 0;
  }
  std::vector<std::string> names;
  for (const KVT::Photo& photo : block->calib.photos)
    names.push_back(block->calib.absoluteImagePath(photo).filename().string());
  const KVT::Camera& camera = block->calib.cameras[0];
  const lvx::testing::ColmapResult reference = lvx::testing::runColmap(
      *colmap, block->folder / "images", names,
      {camera.focalLength, camera.principalPoint[0], camera.principalPoint[1]}, dir / "reference",
      KVT::getMaxThreads());
  double total = 0, peak = 0;
  std::printf("reference: extraction on %d threads (memory), the rest on %d\n",
              reference.extractionThreads, KVT::getMaxThreads());
  for (const lvx::testing::ColmapCommand& command : reference.commands) {
    std::printf("reference: %-20s exit %d, %.2f s, peak %.0f MB\n", command.name.c_str(),
                command.run.exitCode, command.run.seconds, command.run.peakMB);
    total += command.run.seconds;
    peak = std::max(peak, command.run.peakMB);
  }
  if (!reference.ok) {
    std::printf("reference: no model\n");
    return 0;
  }
  std::printf("reference: %zu photos oriented, %zu points, mean reprojection %.3f px, camera %s\n",
              reference.poses.size(), reference.points, reference.meanReprojection,
              reference.camera.c_str());
  std::printf(
      "wall time: ours %.2f s, reference %.2f s, ratio %.2f (target at most 0.5); peak "
      "ours %.0f MB, reference %.0f MB; load average %.1f\n",
      ours.seconds, total, ours.seconds / total, ours.peakMB, peak, lvx::testing::loadAverage());
  // The reference's extraction runs on fewer threads for want of memory: the times without it.
  const double theirs = total - reference.seconds("feature_extractor");
  std::printf("without keypoint extraction: ours %.2f s, reference %.2f s, ratio %.2f\n",
              ours.seconds - ourExtraction, theirs, (ours.seconds - ourExtraction) / theirs);
  printAccuracy("reference", lvx::testing::withColmapPoses(block->calib, reference), block->calib);
  return 0;
}
