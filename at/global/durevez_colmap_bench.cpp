// The orientation initialization tool on the photo sets herz-jesus-p8, entry-p10 and sceaux-castle
// beside the
// reference (an installed COLMAP, see at/job/colmap_benchmarks.sh) on the same photos and machine:
// - ours: keypoints detected first (not compared), then the tool from its keypoint files to the
//   oriented AT (matching, relative poses, components), with its wall and processor time per
//   stage;
// - the reference: extraction, exhaustive matching and mapping, each command timed;
// - the ratio of our time to the reference's matching plus mapping (target at most 1), and both
//   accuracies: against the surveys of herz-jesus-p8 and entry-p10 (rotations and centres after a
//   similarity),
//   for sceaux-castle the photos oriented, the reprojection error and the focal.
// - "synthetic-<n>": a synthetic block of about n photos. Ours: the tool from the keypoint files;
//   the reference: the block's keypoints and its pairs' matches written into its database, the
//   matches verified by it, then its incremental and its hierarchical mapper. Both sides start
//   from the same matches (ours finds them again from the descriptors: its matching stage is left
//   out of the ratio), and each side's poses are compared with the block's truth. The ratio set
//   against the target is ours after the matching over the reference's verification plus mapper;
//   the ratio over its mapper alone is printed beside it.
// Arguments: the names of the sets to run (default the three photo sets). Threads: all cores on
// both sides, or LVX_MAX_THREADS on both sides when it is set.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "at/base/colmap_matches_testing.h"
#include "at/base/colmap_reference_testing.h"
#include "at/base/reprojection.h"
#include "at/features/extract_keys.h"
#include "at/features/synthetic_keypoints_testing.h"
#include "at/global/durevez.h"
#include "at/global/durevez_stage_clock_testing.h"
#include "at/global/durevez_testing.h"
#include "at/global/photo_sets_testing.h"
#include "core/child_process.h"
#include "core/run_log.h"
#include "core/thread_count.h"
#include "data/object_handles.h"
#include "testing/capture.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kDegree = M_PI / 180.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using lvx::testing::PhotoSet;

void printAccuracy(const char* who, const KVT::Calib& estimate, const PhotoSet& set) {
  if (!set.surveyed) return;
  const lvx::testing::PoseErrors e = lvx::testing::poseErrors(estimate, set.at);
  std::printf(
      "  %-9s accuracy: %zu photos, rotation error mean %.4f max %.4f degree, centre RMS %.4f "
      "max %.4f m\n",
      who, e.poses, e.meanRotation / kDegree, e.maxRotation / kDegree, e.centreRms, e.maxCentre);
}

void runSet(const PhotoSet& set, const std::optional<fs::path>& colmap) {
  std::printf("== %s (%zu photos), %d threads, load average %.1f\n", set.name.c_str(),
              set.at.photos.size(), KVT::getMaxThreads(), lvx::testing::loadAverage());
  lvx::testing::TempDir folder;
  KVT::Calib at = set.at;
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  at.baseDirectory = folder.path();
  for (KVT::Photo& photo : at.photos)
    photo.keypointsFileName = "keypoints/" + std::to_string(photo.id) + ".bin";

  Clock::time_point start = Clock::now();
  {
    KVT::ObjectRegistration handle(at);
    if (lvx::testing::runToolQuietly("ExtractKeys --input " + handle.text(), KVT::ExtractKeys,
                                     nullptr) != 0) {
      std::printf("  keypoint extraction failed\n");
      return;
    }
  }
  std::printf("  ours: keypoint extraction %.2f s (not compared)\n", secondsSince(start));

  start = Clock::now();
  lvx::testing::StageClock clock(start);
  const double cpuStart = lvx::testing::processCpuSeconds();
  int result = 0;
  {
    KVT::ObjectRegistration handle(at);
    result = lvx::testing::runToolQuietly("DurevEZ --input " + handle.text(), KVT::DurevEZ, &clock);
  }
  const double ours = secondsSince(start);
  const double ourCpu = lvx::testing::processCpuSeconds() - cpuStart;
  std::vector<double> errors;
  KVT::computeReprojectionErrors(at, at.tiePoints, errors);
  const double meanError =
      errors.empty() ? 0 : std::accumulate(errors.begin(), errors.end(), 0.0) / errors.size();
  std::printf(
      "  ours: DurevEZ exit %d, %zu photos oriented, %zu tie points, mean reprojection %.3f px, "
      "focal %.2f px, %.2f s, %.2f CPU s, peak %.0f MB\n",
      result, at.poses.size(), at.tiePoints.size(), meanError,
      at.cameras.empty() ? 0.0 : at.cameras[0].focalLength, ours, ourCpu,
      lvx::testing::peakMegabytes());
  clock.print();
  if (result == 0) printAccuracy("ours", at, set);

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
      {camera.focalLength, camera.principalPoint[0], camera.principalPoint[1]},
      folder / "reference", KVT::getMaxThreads());
  std::printf("  reference: extraction on %d threads (memory), the rest on %d\n",
              reference.extractionThreads, KVT::getMaxThreads());
  for (const lvx::testing::ColmapCommand& command : reference.commands)
    std::printf("  reference: %-20s exit %d, %.2f s, peak %.0f MB\n", command.name.c_str(),
                command.run.exitCode, command.run.seconds, command.run.peakMB);
  if (!reference.ok) {
    std::printf("  reference: no model\n");
    if (!reference.commands.empty()) {
      const std::string log =
          lvx::testing::readFile(folder / "reference" / (reference.commands.back().name + ".log"));
      std::printf("%s\n", log.substr(log.size() > 2000 ? log.size() - 2000 : 0).c_str());
    }
    return;
  }
  std::printf(
      "  reference: %zu photos oriented, %zu points, mean reprojection %.3f px, camera %s\n",
      reference.poses.size(), reference.points, reference.meanReprojection,
      reference.camera.c_str());
  const double theirs = reference.seconds("exhaustive_matcher") + reference.seconds("mapper");
  std::printf(
      "  matching to oriented AT: ours %.2f s, reference matching + mapping %.2f s, ratio %.2f "
      "(target at most 1)\n",
      ours, theirs, ours / theirs);
  printAccuracy("reference", lvx::testing::withColmapPoses(set.at, reference), set);
}

// The block's keypoints (pixels, by keypoint index) and the matches of its pairs, for the
// reference.
lvx::testing::ColmapMatchesInput colmapInput(const KVT::Calib& block) {
  lvx::testing::ColmapMatchesInput input;
  const KVT::Camera& camera = block.cameras[0];
  input.camera = {camera.focalLength, camera.principalPoint[0], camera.principalPoint[1]};
  input.width = camera.width;
  input.height = camera.height;
  std::map<std::int32_t, int> index;
  for (const KVT::Photo& photo : block.photos) {
    index[photo.id] = static_cast<int>(input.names.size());
    input.names.push_back(block.absoluteImagePath(photo).filename().string());
  }
  input.keypoints.resize(input.names.size());
  std::map<std::pair<int, int>, std::vector<KeypointMatch>> matches;
  for (const KVT::CalibPoint& point : block.tiePoints) {
    for (const KVT::ImageMeasure& m : point.measures) {
      std::vector<KVT::Vec2>& list = input.keypoints[static_cast<std::size_t>(index[m.photoId])];
      if (list.size() <= static_cast<std::size_t>(m.keypointIndex))
        list.resize(static_cast<std::size_t>(m.keypointIndex) + 1);
      list[static_cast<std::size_t>(m.keypointIndex)] = {m.x, m.y};
    }
    for (const KVT::ImageMeasure& a : point.measures) {
      for (const KVT::ImageMeasure& b : point.measures) {
        if (a.photoId < b.photoId && block.pairs.count({a.photoId, b.photoId})) {
          matches[{index[a.photoId], index[b.photoId]}].push_back(
              {static_cast<std::uint32_t>(a.keypointIndex),
               static_cast<std::uint32_t>(b.keypointIndex)});
        }
      }
    }
  }
  for (auto& [pair, list] : matches) input.matches.emplace_back(pair.first, pair.second, list);
  return input;
}

void runSynthetic(int photos, const std::optional<fs::path>& colmap) {
  const lvx::testing::SyntheticBlock block =
      lvx::testing::makeSyntheticBlock(lvx::testing::benchmarkBlockOptions(photos));
  std::printf("== synthetic block (%zu photos), %d threads, load average %.1f\n",
              block.calib.photos.size(), KVT::getMaxThreads(), lvx::testing::loadAverage());
  lvx::testing::TempDir folder;
  KVT::Calib at = block.calib;
  lvx::testing::writeSyntheticKeypoints(at, folder.path());
  at.tiePoints.clear();
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  if (!lvx::testing::capture([&] { return at.save(folder / "at.bin", 63); }).ok) {
    std::printf("  cannot write the block\n");
    return;
  }
  const Clock::time_point start = Clock::now();
  lvx::testing::StageClock clock(start);
  const int result = lvx::testing::runToolQuietly(
      "DurevEZ " + (folder / "at.bin").string() + " " + (folder / "out.bin").string(), KVT::DurevEZ,
      &clock);
  const double ours = secondsSince(start);
  const auto relative = clock.marks.find("Estimating relative poses");
  const double afterMatching = relative == clock.marks.end() ? ours : ours - relative->second.at;
  KVT::Calib out;
  if (!lvx::testing::capture([&] { return out.load(folder / "out.bin", 63, true); }).ok)
    out = KVT::Calib();
  const double extent = KVT::norm(block.upper - block.lower);
  const auto printTruth = [&](const char* who, const KVT::Calib& estimate) {
    const lvx::testing::PoseErrors e = lvx::testing::poseErrors(estimate, block.calib);
    std::printf(
        "  %-20s against the truth: %zu photos, centres %.2e RMS of the block's extent, "
        "rotations %.4f degrees at most\n",
        who, e.poses, e.centreRms / extent, e.maxRotation / kDegree);
  };
  std::printf(
      "  ours: DurevEZ exit %d, %zu photos oriented, %.2f s, of which %.2f s after the matching, "
      "peak %.0f MB\n",
      result, out.poses.size(), ours, afterMatching, lvx::testing::peakMegabytes());
  clock.print();
  if (out.poses.size() >= 3) printTruth("ours", out);

  if (!colmap) {
    std::printf("  reference: COLMAP not found (run at/job/colmap_benchmarks.sh)\n");
    return;
  }
  const lvx::testing::ColmapMatchesResult reference = lvx::testing::runColmapOnMatches(
      *colmap, colmapInput(block.calib), folder / "reference", KVT::getMaxThreads());
  if (!reference.failure.empty()) {
    std::printf("  reference: %s failed\n", reference.failure.c_str());
    return;
  }
  std::printf("  reference: verification of the matches %.2f s, peak %.0f MB\n",
              reference.verification.seconds, reference.verification.peakMB);
  for (const lvx::testing::ColmapMapping& mapping : reference.mappings) {
    std::printf("  reference: %-20s exit %d, %zu photos oriented, %.2f s, peak %.0f MB\n",
                mapping.mapper.c_str(), mapping.run.exitCode, mapping.poses.size(),
                mapping.run.seconds, mapping.run.peakMB);
    if (mapping.run.exitCode != 0) continue;
    lvx::testing::ColmapResult poses;
    poses.poses = mapping.poses;
    const KVT::Calib theirs = lvx::testing::withColmapPoses(block.calib, poses);
    if (theirs.poses.size() >= 3) printTruth(mapping.mapper.c_str(), theirs);
    // Its mapping time from the raw matches is its check of them plus its mapper: that is what
    // ours does after its matching.
    const double theirTime = mapping.run.seconds + reference.verification.seconds;
    std::printf(
        "  after the matching: ours %.2f s, reference %s with its verification %.2f s, ratio "
        "%.2f (target at most 0.5); against the mapper alone (%.2f s) %.2f\n",
        afterMatching, mapping.mapper.c_str(), theirTime, afterMatching / theirTime,
        mapping.run.seconds, afterMatching / mapping.run.seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  const std::optional<fs::path> colmap = lvx::testing::findColmap();
  for (const std::string& name : lvx::testing::photoSetsNamed(argc, argv)) {
    if (name.rfind("synthetic-", 0) == 0 && std::atoi(name.c_str() + 10) > 0) {
      runSynthetic(std::atoi(name.c_str() + 10), colmap);
      continue;
    }
    const std::optional<PhotoSet> set = lvx::testing::photoSet(name);
    if (!set) {
      std::printf("%s: no such photo set in the datasets folder\n", name.c_str());
      continue;
    }
    runSet(*set, colmap);
  }
  return 0;
}
