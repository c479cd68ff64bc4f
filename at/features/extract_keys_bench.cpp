// ExtractKeys on the eight photos of the surveyed set beside OpenCV reading the same photos and
// running its SIFT on them, at the same thread counts: photos per second and their ratio.
// On a busy machine OpenMP threads that spin while they wait slow each other down: compare runs
// with OMP_WAIT_POLICY=passive there.
//
//   extract_keys_bench            (thread counts 1 and 16; LVX_BENCH_THREADS="4,8" sets others)

#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "at/features/extract_keys.h"
#include "at/features/keypoint_file.h"
#include "at/features/tools_bench_testing.h"
#include "testing/temp_dir.h"

using namespace KVT;

int main() {
  lvx::testing::TempDir dir;
  std::optional<KVT::Calib> at = lvx::testing::surveyedAT(dir.path());
  if (!at) {
    std::printf("the shared photo sets are absent: nothing to measure\n");
    return 0;
  }
  std::vector<int> threadCounts{1, 16};
  if (const char* text = std::getenv("LVX_BENCH_THREADS")) {
    threadCounts.clear();
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) threadCounts.push_back(std::stoi(item));
  }
  KVT::ObjectRegistration handle(*at);
  const double photos = static_cast<double>(at->photos.size());
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("load average %.1f\n", load[0]);
  std::printf("%8s %16s %16s %8s %10s %10s\n", "threads", "ours photos/s", "OpenCV photos/s",
              "ratio", "ours kp", "OpenCV kp");
  for (int threads : threadCounts) {
    auto start = lvx::testing::BenchClock::now();
    const int result = lvx::testing::runQuietly(
        "ExtractKeys --force --omp " + std::to_string(threads) + " --input " + handle.text(),
        KVT::ExtractKeys);
    const double ours = lvx::testing::secondsSince(start);
    if (result != 0) {
      std::printf("ExtractKeys failed (%d)\n", result);
      return 1;
    }
    std::size_t ourCount = 0;
    for (const KVT::Photo& photo : at->photos) {
      std::int32_t version = 0, width = 0, height = 0;
      std::vector<std::int32_t> counts;
      if (KVT::loadKeypoints(version, counts, width, height, at->keypointsFilePath(photo)))
        for (std::int32_t c : counts) ourCount += static_cast<std::size_t>(c);
    }
    cv::setNumThreads(threads);
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
    std::size_t theirCount = 0;
    start = lvx::testing::BenchClock::now();
    for (const KVT::Photo& photo : at->photos) {
      const cv::Mat colour = cv::imread(photo.imagePath, cv::IMREAD_COLOR);
      cv::Mat grey;
      cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      sift->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
      theirCount += keypoints.size();
    }
    const double theirs = lvx::testing::secondsSince(start);
    std::printf("%8d %16.3f %16.3f %8.2f %10zu %10zu\n", threads, photos / ours, photos / theirs,
                theirs / ours, ourCount, theirCount);
  }
  return 0;
}
