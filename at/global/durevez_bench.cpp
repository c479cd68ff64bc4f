// Figures of the orientation initialization tool:
// - the tool on synthetic blocks (default 50, 200 and 800 photos; sizes may be given as
//   arguments), without and with fusion: wall time of each stage, read from the moments its
//   progress lines appear, with the process's peak memory at each of them, and the growth of the
//   total with the block size;
// - the multi-view and two-view track builders on the matches of the largest block, beside a
//   plain union-find grouping of the same matches, with the ratio of the times.
// Each run also prints how far its poses are from the block's truth, so that a faster run can be
// seen to orient the same block as well. "--fusion" or "--no-fusion" runs only that mode.
// "--split n" cuts the pairs to runs of n consecutive photos, a block of many small components.
// "--exhaustive MB" gives every block all its pairs (default 2,000 photos) and runs the tool as the
// AT worker does, inside its job process with the memory watchdog, under a resident-set limit of
// MB mebibytes that the watchdog honours: it prints the worker's last message, its exit code, wall
// time and peak memory.
// The peak memory is the process's high-water mark, so a clean figure for one size takes a run of
// its own: `durevez_bench --no-fusion 800` gives the 800-photo figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "at/features/synthetic_keypoints_testing.h"
#include "at/global/component_testing.h"
#include "at/global/component_tracks.h"
#include "at/global/durevez.h"
#include "at/global/durevez_stage_clock_testing.h"
#include "at/global/durevez_testing.h"
#include "core/child_process.h"
#include "core/run_log.h"
#include "jobs/engine_process.h"
#include "testing/capture.h"
#include "testing/measured_run.h"
#include "testing/scoped_resource_limit.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using lvx::testing::peakMegabytes;
using lvx::testing::StageClock;

// With `split` > 0 the block's pairs are cut to those inside runs of `split` consecutive photos:
// the photos fall apart into many small components.
double runTool(int photos, bool fusion, int split) {
  lvx::testing::SyntheticBlock block =
      lvx::testing::makeSyntheticBlock(lvx::testing::benchmarkBlockOptions(photos));
  lvx::testing::TempDir folder;
  lvx::testing::writeSyntheticKeypoints(block.calib, folder.path());
  KVT::Calib at = block.calib;
  at.tiePoints.clear();
  if (split > 0) {
    std::map<std::int32_t, int> run;
    for (const KVT::Photo& photo : at.photos) run[photo.id] = static_cast<int>(run.size()) / split;
    std::set<PhotoPair> kept;
    for (const PhotoPair& pair : at.pairs) {
      if (run[pair.first] == run[pair.second]) kept.insert(pair);
    }
    std::printf("%d photos in runs of %d: %zu of %zu pairs kept\n", photos, split, kept.size(),
                at.pairs.size());
    at.pairs = kept;
  }
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  if (!lvx::testing::capture([&] { return at.save(folder / "at.bin", 63); }).ok) {
    std::printf("cannot write the block of %d photos\n", photos);
    return -1;
  }
  const std::string command = "DurevEZ " + (folder / "at.bin").string() + " " +
                              (folder / "out.bin").string() + (fusion ? " --at_fusion" : "");
  const Clock::time_point start = Clock::now();
  StageClock clock(start);
  const int result = lvx::testing::runToolQuietly(command, KVT::DurevEZ, &clock);
  const double total = seconds(start);

  KVT::Calib out;
  std::size_t oriented = 0;
  if (lvx::testing::capture([&] { return out.load(folder / "out.bin", 63, true); }).ok)
    oriented = out.poses.size();
  std::printf("%4zu photos, %s: exit %d, %zu oriented, %zu unoriented, %.1f s, peak %.0f MB\n",
              block.calib.photos.size(), fusion ? "fusion   " : "no fusion", result, oriented,
              block.calib.photos.size() - oriented, total, peakMegabytes());
  if (oriented >= 3) {
    const lvx::testing::PoseErrors e = lvx::testing::poseErrors(out, block.calib);
    const double extent =
        KVT::norm({block.upper[0] - block.lower[0], block.upper[1] - block.lower[1],
                   block.upper[2] - block.lower[2]});
    std::printf(
        "      against the truth: centres %.2e RMS, %.2e at most (of the block's extent); "
        "rotations %.4f degrees at most\n",
        e.centreRms / extent, e.maxCentre / extent, e.maxRotation * 180.0 / M_PI);
  }
  clock.print();
  return total;
}

// Observations of the matches grouped by a plain union-find: the reference of the track builders.
std::size_t unionFindGroups(const MatchTable& matches) {
  std::map<std::pair<std::int32_t, std::uint32_t>, std::uint32_t> vertex;
  std::vector<std::uint32_t> parent;
  const auto find = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  const auto add = [&](std::int32_t photo, std::uint32_t keypoint) {
    const auto [it, inserted] =
        vertex.emplace(std::make_pair(photo, keypoint), static_cast<std::uint32_t>(parent.size()));
    if (inserted) parent.push_back(it->second);
    return it->second;
  };
  for (const auto& [pair, list] : matches) {
    for (const KeypointMatch& m : list) {
      const std::uint32_t a = find(add(pair.first, m.first));
      const std::uint32_t b = find(add(pair.second, m.second));
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::size_t groups = 0;
  for (std::uint32_t v = 0; v < parent.size(); ++v) groups += find(v) == v ? 1 : 0;
  return groups;
}

void trackBuilders(int photos) {
  const lvx::testing::SyntheticBlock block =
      lvx::testing::makeSyntheticBlock(lvx::testing::benchmarkBlockOptions(photos));
  const lvx::testing::ComponentTables tables = lvx::testing::componentTables(block.calib);
  // The oriented component: half of the block's photos, with the tie points they see.
  KVT::Calib component = block.calib;
  std::set<std::int32_t> half;
  for (const KVT::Photo& photo : block.calib.photos) {
    if (photo.id % 2 == 0 || photo.id < photos / 2) half.insert(photo.id);
  }
  component.photos.keepIds(half);
  component.removeMeasuresOfMissingPhotos();
  component.removeTiePointsWithFewMeasures(3);
  std::size_t matchCount = 0;
  for (const auto& entry : tables.matches) matchCount += entry.second.size();

  Clock::time_point start = Clock::now();
  const std::size_t groups = unionFindGroups(tables.matches);
  const double reference = seconds(start);
  start = Clock::now();
  std::vector<KVT::CalibPoint> l3, l2;
  computeTracksL3(component, tables.keypoints, tables.matches, l3, 0.003);
  computeTracksL2(tables.keypoints, tables.matches, l3, l2);
  const double ours = seconds(start);
  std::printf(
      "track builders, %zu photos, %zu matches: L3 %zu + L2 %zu tracks in %.3f s; union-find "
      "%zu groups in %.3f s; ratio %.2f (target at most 3)\n",
      block.calib.photos.size(), matchCount, l3.size(), l2.size(), ours, groups, reference,
      ours / reference);
}

constexpr const char* kWorkerStage = "--worker-stage";

// The child of --exhaustive: the orientation tool inside the worker's job process, as the AT
// worker runs it (stage name, memory watchdog, the stage's failure sent to the engine's channel).
int workerStage(const std::string& channel, const std::string& command) {
  KVT::EngineProcess job(false);
  if (!job.openFeedbackQueue(channel)) return 1;
  job.setStageName("orientation initialization");
  job.sendProgress(30, "Initializing orientation...");
  const int code = job.runTool(command, KVT::DurevEZ);
  if (code != 0) {
    job.sendStageFailure();
    return 1;
  }
  job.sendCompletion();
  return 0;
}

// A block of `photos` with every pair selected, oriented by the worker's stage under a
// resident-set limit of `limitMB`.
void exhaustiveRun(int photos, int limitMB) {
  lvx::testing::SyntheticBlock block =
      lvx::testing::makeSyntheticBlock(lvx::testing::benchmarkBlockOptions(photos));
  lvx::testing::TempDir folder;
  lvx::testing::writeSyntheticKeypoints(block.calib, folder.path());
  KVT::Calib at = block.calib;
  at.tiePoints.clear();
  at.pairs.clear();
  for (std::size_t i = 0; i < at.photos.size(); ++i)
    for (std::size_t j = i + 1; j < at.photos.size(); ++j) {
      const std::int32_t a = at.photos[i].id, b = at.photos[j].id;
      at.pairs.insert({std::min(a, b), std::max(a, b)});
    }
  for (KVT::Pose& pose : at.poses) pose.transform = KVT::RigidTransform();
  if (!lvx::testing::capture([&] { return at.save(folder / "at.bin", 63); }).ok) {
    std::printf("cannot write the block of %d photos\n", photos);
    return;
  }
  std::printf("%zu photos, every pair: %zu pairs, resident-set limit %d MB, load average %.1f\n",
              at.photos.size(), at.pairs.size(), limitMB, lvx::testing::loadAverage());
  std::fflush(stdout);
  const std::string channel = "durevez-bench-" + std::to_string(::getpid());
  KVT::FeedbackQueue engine;
  if (!engine.create(channel)) {
    std::printf("cannot create the feedback channel\n");
    return;
  }
  std::vector<KVT::Feedback> messages;
  const auto take = [&] {
    KVT::Feedback tree;
    while (engine.receive(tree)) messages.push_back(tree);
  };
  lvx::testing::MeasuredRun run;
  {
    lvx::testing::ScopedResourceLimit limit(RLIMIT_RSS, static_cast<rlim_t>(limitMB) << 20);
    if (!limit.ok()) {
      std::printf("the hard resident-set limit is below %d MB\n", limitMB);
      return;
    }
    const std::string command =
        "DurevEZ " + (folder / "at.bin").string() + " " + (folder / "out.bin").string();
    run = lvx::testing::runMeasured(
        {std::filesystem::read_symlink("/proc/self/exe").string(), kWorkerStage, channel, command},
        folder.path(), folder / "log", [&](KVT::ChildProcess&) { take(); });
  }
  take();
  engine.close();
  KVT::FeedbackQueue::remove(channel);
  const std::string last = messages.empty() ? std::string("(no message)")
                                            : messages.back().get("Feedback.Status", "") + ": " +
                                                  messages.back().get("Feedback.Message", "");
  std::printf("  worker exit %d after %.1f s, peak %.0f MB; last message \"%s\"\n", run.exitCode,
              run.seconds, run.peakMB, last.c_str());
  // The watchdog's own lines and the tool's last stage, from the worker's log.
  std::ifstream log(folder / "log");
  std::string line, stage;
  while (std::getline(log, line)) {
    if (line.find("automatically terminate") != std::string::npos ||
        line.find("Error:") != std::string::npos)
      std::printf("  log: %s\n", line.c_str());
    for (const char* name : lvx::testing::kDurevEZStages)
      if (line.find(name) != std::string::npos) stage = name;
  }
  std::printf("  last stage the tool began: \"%s\"\n", stage.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kWorkerStage) return workerStage(argv[2], argv[3]);
  std::vector<int> sizes;
  std::vector<bool> modes = {false, true};
  int split = 0;
  int exhaustiveMB = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--fusion" || argument == "--no-fusion") {
      modes = {argument == "--fusion"};
    } else if (argument == "--split" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      split = std::atoi(argv[++i]);
    } else if (argument == "--exhaustive" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      exhaustiveMB = std::atoi(argv[++i]);
    } else if (std::atoi(argv[i]) > 0) {
      sizes.push_back(std::atoi(argv[i]));
    } else {
      std::printf(
          "usage: durevez_bench [--fusion | --no-fusion] [--split photos | --exhaustive MB] "
          "[photos...]\n");
      return 2;
    }
  }
  if (exhaustiveMB > 0) {
    if (sizes.empty()) sizes = {2000};
    for (const int size : sizes) exhaustiveRun(size, exhaustiveMB);
    return 0;
  }
  if (sizes.empty()) sizes = {50, 200, 800};
  double loads[3] = {0, 0, 0};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &loads[0], &loads[1], &loads[2]) != 3) loads[0] = -1;
    std::fclose(f);
  }
  std::printf("load average %.1f\n", loads[0]);
  for (const bool fusion : modes) {
    double previousTime = 0;
    int previousSize = 0;
    for (const int size : sizes) {
      const double t = runTool(size, fusion, split);
      if (previousTime > 0 && t > 0) {
        std::printf("      growth: x%.2f time for x%.2f photos\n", t / previousTime,
                    static_cast<double>(size) / previousSize);
      }
      previousTime = t;
      previousSize = size;
    }
  }
  if (split == 0) trackBuilders(*std::max_element(sizes.begin(), sizes.end()));
  return 0;
}
