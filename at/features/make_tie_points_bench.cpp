// Matching on the surveyed photo set:
// - guided matching of one neighbouring pair (both directions) beside OpenCV's brute-force
//   2-nearest-neighbour matching of the same two keypoint sets (what matching costs without
//   poses), on one thread: pairs and matches per second and their ratio;
// - the pair-matching stage of MakeTiePoints on 1 and 16 threads;
// - whole SelectCouples and MakeTiePoints runs, each in a process of its own: time and peak
//   resident memory.
//
//   make_tie_points_bench

#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at/features/extract_keys.h"
#include "at/features/guided_matching.h"
#include "at/features/make_tie_points.h"
#include "at/features/make_tie_points_internal.h"
#include "at/features/select_couples.h"
#include "at/features/tools_bench_testing.h"
#include "core/child_process.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using lvx::testing::BenchClock;
using lvx::testing::secondsSince;

cv::Mat descriptorsOf(const KVT::KeypointSet& set) {
  cv::Mat mat(static_cast<int>(set.size()), static_cast<int>(KVT::kDescriptorSize), CV_8UC1);
  std::memcpy(mat.data, set.descriptors.data(), set.descriptors.size());
  return mat;
}

// The machine's load over the last minute: figures of parallel runs mean little on a busy one.
double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// In a process of its own: one tool run on an AT file, then its time and peak memory.
int runTool(const std::string& tool, const std::string& atFile) {
  const auto start = BenchClock::now();
  const int result = tool == "SelectCouples"
                         ? lvx::testing::runQuietly("SelectCouples " + atFile, KVT::SelectCouples)
                         : lvx::testing::runQuietly("MakeTiePoints " + atFile, KVT::MakeTiePoints);
  std::printf("%-14s %8.2f s %10.1f MB peak resident (exit code %d)\n", tool.c_str(),
              secondsSince(start), lvx::testing::peakMegabytes(), result);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--run") return runTool(argv[2], argv[3]);
  lvx::testing::TempDir dir;
  std::optional<KVT::Calib> surveyed = lvx::testing::surveyedAT(dir.path());
  if (!surveyed) {
    std::printf("the shared photo sets are absent: nothing to measure\n");
    return 0;
  }
  KVT::Calib& at = *surveyed;
  {
    KVT::ObjectRegistration handle(at);
    if (lvx::testing::runQuietly("ExtractKeys " + handle.text(), KVT::ExtractKeys) != 0) return 1;
  }
  // Every pair: enough iterations for the threads of the stage.
  for (std::int32_t i = 0; i < 8; ++i)
    for (std::int32_t j = i + 1; j < 8; ++j) at.pairs.insert({i, j});

  // One neighbouring pair, one thread.
  omp_set_num_threads(1);
  cv::setNumThreads(1);
  KVT::MakeTiePointsEngine engine;
  engine.at = &at;
  engine.keypointSets.resize(at.photos.size());
  {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    engine.loadKeypoints();
    std::cout.rdbuf(saved);
  }
  const KVT::PhotoPair pair{0, 1};
  std::size_t guidedMatches = 0;
  double guided = 1e30;
  for (int run = 0; run < 5; ++run) {
    std::vector<KeypointMatch> forward, backward;
    const auto start = BenchClock::now();
    engine.matchPair(pair, forward, backward);
    guided = std::min(guided, secondsSince(start));
    guidedMatches = forward.size() + backward.size();
  }
  const cv::Mat a = descriptorsOf(engine.keypointSets[0]),
                b = descriptorsOf(engine.keypointSets[1]);
  cv::BFMatcher bf(cv::NORM_L2);
  std::size_t bfMatches = 0;
  double brute = 1e30;
  for (int run = 0; run < 2; ++run) {
    std::vector<std::vector<cv::DMatch>> forward, backward;
    const auto start = BenchClock::now();
    bf.knnMatch(a, b, forward, 2);
    bf.knnMatch(b, a, backward, 2);
    brute = std::min(brute, secondsSince(start));
    bfMatches = 0;
    for (const auto& list : {&forward, &backward})
      for (const auto& m : *list)
        bfMatches += m.size() == 2 && m[0].distance <= 0.6f * m[1].distance;
  }
  std::printf("One pair (%zu x %zu keypoints), both directions, 1 thread:\n",
              engine.keypointSets[0].size(), engine.keypointSets[1].size());
  std::printf("  guided:      %8.4f s  %8.1f pairs/s  %10.0f matches/s (%zu matches)\n", guided,
              1 / guided, guidedMatches / guided, guidedMatches);
  std::printf("  OpenCV 2-NN: %8.4f s  %8.1f pairs/s  %10.0f matches/s (%zu ratio-test matches)\n",
              brute, 1 / brute, bfMatches / brute, bfMatches);
  std::printf("  guided / OpenCV speed: %.1f\n", brute / guided);

  // The pair-matching stage.
  double stage[2] = {0, 0};
  const int threads[2] = {1, 16};
  for (int k = 0; k < 2; ++k) {
    omp_set_num_threads(threads[k]);
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
      KVT::MakeTiePointsEngine e;
      e.at = &at;
      e.keypointSets = engine.keypointSets;
      std::ostringstream sink;
      std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
      const auto start = BenchClock::now();
      e.matchPairs();
      best = std::min(best, secondsSince(start));
      std::cout.rdbuf(saved);
    }
    stage[k] = best;
  }
  std::printf(
      "Pair matching of %zu pairs: %.3f s on 1 thread, %.3f s on 16 threads (%.1f times "
      "faster; load average %.1f)\n",
      at.pairs.size(), stage[0], stage[1], stage[0] / stage[1], loadAverage());

  // Whole runs, each in a process of its own so that its peak memory is its own.
  KVT::Calib forFile = at;
  forFile.pairs.clear();
  const std::string atFile = (dir / "AT.bin").string();
  {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    forFile.save(atFile, KVT::Calib::kAllSections);
    std::cout.rdbuf(saved);
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::fflush(stdout);
  for (const char* tool : {"SelectCouples", "MakeTiePoints"}) {
    KVT::ChildProcess child;
    if (!child.start(false, "\"" + self + "\" --run " + tool + " \"" + atFile + "\"", "", true))
      return 1;
    if (child.wait() != 0) return 1;
  }
  return 0;
}
