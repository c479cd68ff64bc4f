// The AT worker on the photo sets herz-jesus-p8, entry-p10 and sceaux-castle, each from an empty
// keypoints folder (orientation from scratch), beside the reference (an installed COLMAP, see
// at/job/colmap_benchmarks.sh: CPU extraction with one camera, exhaustive matching, mapping) on
// the same photos and machine in the same run, both on all cores (or LVX_MAX_THREADS threads when
// it is set). Per set:
// - ours: LVXAT started as the engine starts it (definition and feedback channel); the wall time,
//   processor time and peak resident memory of each stage its feedback reports and of the whole
//   process (at/global/durevez_colmap_bench times the stages inside the orientation tool);
// - the reference: the wall time, processor time and peak memory of each command;
// - the ratio of the wall times (aim at most 0.2), and both accuracies: against the survey of
//   herz-jesus-p8 and entry-p10 (rotations and centres after a similarity), for sceaux-castle the
//   photos oriented.
// Arguments: the names of the sets to run (default all three). LVX_LVXAT names another build's
// worker to run in place of this build's (a run of an earlier commit beside the reference).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "at/base/colmap_reference_testing.h"
#include "at/global/durevez_testing.h"
#include "at/global/photo_sets_testing.h"
#include "at/job/lvxat_testing.h"
#include "core/property_tree.h"
#include "core/thread_count.h"
#include "data/calib.h"
#include "jobs/feedback_queue.h"
#include "testing/capture.h"
#include "testing/scoped_variable.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kDegree = M_PI / 180.0;

// A stage of our run, as its feedback tells it: from its first message to the next stage's.
struct Stage {
  std::string name;
  double start = 0;     // seconds from the worker's start
  double cpuStart = 0;  // the worker's processor seconds then
  double peakMB = 0;    // the highest resident memory sampled while the stage ran
};

void printAccuracy(const char* who, const KVT::Calib& estimate, const lvx::testing::PhotoSet& set) {
  if (!set.surveyed) {
    std::printf("  %-9s %zu of %zu photos oriented\n", who, estimate.poses.size(),
                set.at.photos.size());
    return;
  }
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(estimate, set.at);
  std::printf(
      "  %-9s accuracy: %zu of %zu photos, rotation error mean %.4f max %.4f degree, centre RMS "
      "%.6f max %.5f m\n",
      who, e.poses, set.at.photos.size(), e.meanRotation / kDegree, e.maxRotation / kDegree,
      e.centreRms, e.maxCentre);
}

// The worker's definition of an AT from scratch in the project folder under `dir`.
fs::path writeJob(const fs::path& dir, const KVT::Calib& block) {
  const fs::path files = dir / "project" / "Project files";
  fs::create_directories(files / "Block_1");
  fs::create_directories(dir / "work");
  KVT::Calib input = block;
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

// Our worker on the set: its stages and totals printed; the oriented AT, or nothing.
struct Ours {
  lvx::testing::MeasuredRun run;
  double extraction = 0;  // wall seconds of its keypoint extraction
  std::optional<KVT::Calib> at;
};

Ours runOurs(const lvx::testing::PhotoSet& set, const fs::path& dir) {
  Ours ours;
  const fs::path definition = writeJob(dir, set.at);
  if (definition.empty()) {
    std::printf("  cannot write the job\n");
    return ours;
  }
  const std::string channel = "lvxat-bench-" + std::to_string(::getpid());
  KVT::FeedbackQueue engine;
  if (!engine.create(channel)) {
    std::printf("  cannot create the feedback channel\n");
    return ours;
  }
  std::vector<Stage> stages;
  const Clock::time_point start = Clock::now();
  const fs::path log = dir / "log";
  KVT::Feedback message;
  const auto tick = [&](KVT::ChildProcess& worker) {
    while (engine.receive(message)) {
      const std::string text = message.get("Feedback.Message", "");
      if (message.get("Feedback.Status", "") != "Running" || text.empty()) continue;
      if (!stages.empty() && stages.back().name == text) continue;
      const double cpu = lvx::testing::runningCpuSeconds(worker.processId()).value_or(0);
      stages.push_back({text, std::chrono::duration<double>(Clock::now() - start).count(), cpu, 0});
    }
    if (stages.empty()) return;
    if (const std::optional<double> mb = lvx::testing::residentMB(worker.processId(), false))
      stages.back().peakMB = std::max(stages.back().peakMB, *mb);
  };
  const char* other = std::getenv("LVX_LVXAT");
  ours.run = lvx::testing::runMeasured(
      {other ? other : LVXAT_PROGRAM, "--definition", definition.string(), "--feedback", channel},
      dir / "work", log, tick);
  engine.close();
  KVT::FeedbackQueue::remove(channel);
  std::printf("  ours: LVXAT exit %d, %.2f s, %.2f CPU s, peak %.0f MB\n", ours.run.exitCode,
              ours.run.seconds, ours.run.cpuSeconds, ours.run.peakMB);
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const bool last = i + 1 == stages.size();
    const double end = last ? ours.run.seconds : stages[i + 1].start;
    const double cpuEnd = last ? ours.run.cpuSeconds : stages[i + 1].cpuStart;
    if (stages[i].name == "Extracting keypoints...") ours.extraction = end - stages[i].start;
    std::printf("        %-36s %8.2f s %8.2f CPU s   peak %.0f MB\n", stages[i].name.c_str(),
                end - stages[i].start, cpuEnd - stages[i].cpuStart, stages[i].peakMB);
  }
  if (ours.run.exitCode != 0) {
    lvx::testing::printLogEnd("  the worker's log ends", log);
    return ours;
  }
  KVT::Calib output;
  bool loaded = false;
  {
    lvx::testing::Quiet quiet;
    loaded = output.load(dir / "project" / "Project files" / "Block_1" / "AT.bin",
                         KVT::Calib::kAllSections, true);
  }
  if (loaded) {
    std::printf("  ours: %zu tie points\n", output.tiePoints.size());
    ours.at = std::move(output);
  }
  return ours;
}

void runSet(const lvx::testing::PhotoSet& set, const std::optional<fs::path>& colmap) {
  std::printf("== %s, %zu photos, %d threads, load average %.1f\n", set.name.c_str(),
              set.at.photos.size(), KVT::getMaxThreads(), lvx::testing::loadAverage());
  lvx::testing::TempDir dir;
  lvx::testing::ScopedVariable temp("TEMP", dir.path().c_str());
  const Ours ours = runOurs(set, dir.path());
  if (ours.at) printAccuracy("ours", *ours.at, set);

  if (!colmap) {
    std::printf("  reference: COLMAP not found (run at/job/colmap_benchmarks.sh)\n");
    return;
  }
  std::vector<std::string> names;
  for (const KVT::Photo& photo : set.at.photos)
    names.push_back(set.at.absoluteImagePath(photo).filename().string());
  const KVT::Camera& camera = set.at.cameras[0];
  const lvx::testing::ColmapResult reference = lvx::testing::runColmap(
      *colmap, set.images, names,
      {camera.focalLength, camera.principalPoint[0], camera.principalPoint[1]}, dir / "reference",
      KVT::getMaxThreads());
  double total = 0, cpu = 0, peak = 0;
  std::printf("  reference: extraction on %d threads (memory), the rest on %d\n",
              reference.extractionThreads, KVT::getMaxThreads());
  for (const lvx::testing::ColmapCommand& command : reference.commands) {
    std::printf("  reference: %-20s exit %d, %.2f s, %.2f CPU s, peak %.0f MB\n",
                command.name.c_str(), command.run.exitCode, command.run.seconds,
                command.run.cpuSeconds, command.run.peakMB);
    total += command.run.seconds;
    cpu += command.run.cpuSeconds;
    peak = std::max(peak, command.run.peakMB);
  }
  if (!reference.ok) {
    std::printf("  reference: no model\n");
    return;
  }
  std::printf("  reference: %zu photos oriented, %zu points, mean reprojection %.3f px\n",
              reference.poses.size(), reference.points, reference.meanReprojection);
  printAccuracy("reference", lvx::testing::withColmapPoses(set.at, reference), set);
  std::printf(
      "  wall time: ours %.2f s, reference %.2f s, ratio %.2f (aim at most 0.2); CPU ours %.2f s, "
      "reference %.2f s; peak ours %.0f MB, reference %.0f MB; load average %.1f\n",
      ours.run.seconds, total, ours.run.seconds / total, ours.run.cpuSeconds, cpu, ours.run.peakMB,
      peak, lvx::testing::loadAverage());
  // The reference's extraction runs on fewer threads for want of memory: the times without it.
  const double theirs = total - reference.seconds("feature_extractor");
  std::printf("  without keypoint extraction: ours %.2f s, reference %.2f s, ratio %.2f\n",
              ours.run.seconds - ours.extraction, theirs,
              (ours.run.seconds - ours.extraction) / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  const std::optional<fs::path> colmap = lvx::testing::findColmap();
  for (const std::string& name : lvx::testing::photoSetsNamed(argc, argv)) {
    const std::optional<lvx::testing::PhotoSet> set = lvx::testing::photoSet(name);
    if (!set) {
      std::printf("%s: no such photo set in the datasets folder\n", name.c_str());
      continue;
    }
    runSet(*set, colmap);
  }
  return 0;
}
