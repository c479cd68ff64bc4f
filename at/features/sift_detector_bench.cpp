// Speed and memory of the keypoint detector beside OpenCV's SIFT on the same grey photo, speed of
// descriptor matching beside OpenCV's FLANN-based and brute-force matchers on the same
// descriptors, and the throughput of keypoint files. Prints one table per figure, with ratios.
//
//   sift_detector_bench [photo] [neighbouring photo]
//
// Default photos: herz-jesus-p8 0000.jpg and 0001.jpg of the shared photo sets. LVX_BENCH_ONLY
// (detect, memory, match or file) runs one table; LVX_BENCH_THREADS (for instance "1,16") sets the
// thread counts of the detection table.

#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "at/features/keypoint_file.h"
#include "at/features/keypoint_set.h"
#include "at/features/sift_detector.h"
#include "at/features/sift_testing.h"
#include "testing/datasets.h"
#include "testing/temp_dir.h"

using namespace KVT;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so a change of the system time cannot disturb a
// measurement.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

cv::Mat toMat(const KVT::Image<unsigned char>& grey) {
  // Copied row by row because the two image types may pad their rows differently.
  cv::Mat mat(grey.height(), grey.width(), CV_8UC1);
  for (int y = 0; y < grey.height(); ++y)
    std::memcpy(mat.ptr(y), grey.row(y), static_cast<std::size_t>(grey.width()));
  return mat;
}

// Best of `runs` detections.
template <class Detect>
double bestTime(int runs, Detect&& detect, std::size_t& count) {
  // The start value is larger than any real time. The shortest run is kept because other load on
  // the machine can only lengthen a run; `count` holds the result of the last one.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    count = detect();
    best = std::min(best, secondsSince(start));
  }
  return best;
}

void detectionTable(const KVT::Image<unsigned char>& grey) {
  const cv::Mat mat = toMat(grey);
  std::printf("\nDetection on %dx%d, best of 3 runs\n", grey.width(), grey.height());
  std::printf("%-28s %7s %8s %9s %14s %12s\n", "detector", "threads", "time s", "keypoints",
              "kp/s/thread", "vs OpenCV");
  std::vector<int> threadCounts{1, 2, 4, 8, 16};
  // A list from the environment replaces the default thread counts entirely.
  if (const char* list = std::getenv("LVX_BENCH_THREADS")) {
    threadCounts.clear();
    // For "1,16", `atoi` reads 1 and stops at the comma, the inner loop moves to that comma, and
    // the step past it leads to 16. Counts must be positive because the rates are divided by them.
    for (const char* p = list; *p;) {
      threadCounts.push_back(std::atoi(p));
      while (*p && *p != ',') ++p;
      if (*p) ++p;
    }
  }
  for (const int threads : threadCounts) {
    // Both libraries get the same thread count, as each has its own setting.
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
    std::size_t cvCount = 0;
    const double cvTime = bestTime(
        3,
        [&] {
          std::vector<cv::KeyPoint> keypoints;
          cv::Mat descriptors;
          // The detector is created inside the timed call, so its construction is part of the
          // time.
          cv::SIFT::create()->detectAndCompute(mat, cv::noArray(), keypoints, descriptors);
          return keypoints.size();
        },
        cvCount);
    // Dividing by the thread count as well shows how well the work scales: with perfect scaling
    // this figure stays the same from row to row.
    const double cvRate = cvCount / cvTime / threads;
    std::printf("%-28s %7d %8.3f %9zu %14.0f %12s\n", "OpenCV SIFT", threads, cvTime, cvCount,
                cvRate, "1.00");
    for (const int firstOctave : {-1, 0}) {
      // The last argument, 0, switches off the size limit, so the photo is not reduced before
      // detection. Starting from the upsampled octave takes as many octaves as fit; starting from
      // the photo's own size takes six.
      KVT::LSF_SIFT_Detector detector(firstOctave, firstOctave == -1 ? -1 : 6, 3, 10, 0.04f, 0);
      std::size_t count = 0;
      const double time = bestTime(
          3,
          [&] {
            std::vector<KVT::Keypoint> keypoints;
            detector.detect(grey, keypoints);
            return keypoints.size();
          },
          count);
      const double rate = count / time / threads;
      char name[64];
      std::snprintf(name, sizeof name, "ours, first octave %d", firstOctave);
      // Two ratios, both above 1 when this detector is ahead. If OpenCV finds 10000 keypoints in 2
      // s and this one 8000 in 1 s, the rate ratio is 8000 / 5000 = 1.60 and the time ratio 2.00.
      // They differ whenever the keypoint counts do.
      std::printf("%-28s %7d %8.3f %9zu %14.0f %7.2f (time %.2f)\n", name, threads, time, count,
                  rate, rate / cvRate, cvTime / time);
    }
  }
}

// Runs this program again to decode and detect in a fresh process, which reports its peak
// resident size (VmHWM of its own address space: the resource usage of a child would count the
// pages of this process at the fork).
double childPeakMegabytes(const char* self, const std::string& photo, const char* mode) {
  // The child sees four arguments including its name, which is how `main` recognises the memory
  // mode. The quotes keep a path with spaces in one piece.
  const std::string command = std::string("'") + self + "' --memory " + mode + " '" + photo + "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  double kilobytes = -1;
  // A child that printed no number leaves the value at -1, the same mark as a child that could not
  // be started.
  if (std::fscanf(child, "%lf", &kilobytes) != 1) kilobytes = -1;
  // The child's exit status decides: a child that fails, for example because it found no
  // keypoints, gives -1 even if it printed a size. Closing the pipe also waits for the child to
  // end.
  return pclose(child) == 0 ? kilobytes / 1024 : -1;
}

// Prints the peak resident size of this process in kB.
void printPeakResidentKilobytes() {
  // This file exists on Linux. Where it cannot be opened nothing is printed, and the parent then
  // finds no number to read.
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  while (status && std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%s", line + 6);
  if (status) std::fclose(status);
}

// The photo enlarged to width x height.
KVT::Image<unsigned char> enlarged(const KVT::Image<unsigned char>& grey, int width, int height) {
  // The resized matrix is local to this function, so once it returns the caller holds just the
  // enlarged copy.
  cv::Mat large;
  cv::resize(toMat(grey), large, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  KVT::Image<unsigned char> image(width, height);
  for (int y = 0; y < height; ++y)
    std::memcpy(image.row(y), large.ptr(y), static_cast<std::size_t>(width));
  return image;
}

int memoryChild(const std::string& mode, const std::string& photo) {
  const auto grey = lvx::testing::loadGreyPhoto(photo);
  if (!grey) return 1;
  // 8000 x 6000 is 48 megapixels and gets reduced, while 5773 x 4330 is 24,997,090 pixels, just
  // below the default limit of 25 megapixels. Detection therefore runs at nearly the same size in
  // both, and the difference in memory comes from the larger input.
  if (mode == "8000x6000" || mode == "5773x4330") {
    // Only the enlarged photo stays; the limit of 25 megapixels reduces the first.
    const KVT::Image<unsigned char> large =
        mode == "8000x6000" ? enlarged(*grey, 8000, 6000) : enlarged(*grey, 5773, 4330);
    KVT::LSF_SIFT_Detector detector;
    std::vector<KVT::Keypoint> keypoints;
    detector.detect(large, keypoints);
    printPeakResidentKilobytes();
    // Becomes the exit status: 0 when keypoints were found and 1 when there were none, which makes
    // the parent discard the measurement.
    return keypoints.empty();
  }
  if (mode == "opencv") {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::SIFT::create()->detectAndCompute(toMat(*grey), cv::noArray(), keypoints, descriptors);
    printPeakResidentKilobytes();
    return keypoints.empty();
  }
  KVT::LSF_SIFT_Detector detector;
  // Differs from the default mode in this one setting, so the two memory figures can be compared
  // directly.
  if (mode == "first-octave-1") detector.firstOctave = -1;
  std::vector<KVT::Keypoint> keypoints;
  detector.detect(*grey, keypoints);
  printPeakResidentKilobytes();
  return keypoints.empty();
}

void memoryTable(const char* self, const std::string& photo) {
  std::printf("\nPeak resident memory of a process that decodes and detects the photo\n");
  // A peak never falls again within a process, so each figure comes from a process of its own. In
  // a shared one the largest step would hide the others.
  const double ours = childPeakMegabytes(self, photo, "default");
  const double oursUp = childPeakMegabytes(self, photo, "first-octave-1");
  const double opencv = childPeakMegabytes(self, photo, "opencv");
  std::printf("%-36s %8.0f MB\n", "ours, default settings", ours);
  std::printf("%-36s %8.0f MB\n", "ours, first octave -1", oursUp);
  std::printf("%-36s %8.0f MB   (ours -1 / OpenCV %.2f)\n", "OpenCV SIFT", opencv, oursUp / opencv);
  const double huge = childPeakMegabytes(self, photo, "8000x6000");
  const double limit = childPeakMegabytes(self, photo, "5773x4330");
  std::printf("%-36s %8.0f MB   (reduced to 25 MP)\n", "ours, 8000x6000 photo", huge);
  std::printf("%-36s %8.0f MB   (8000x6000 / this %.2f)\n", "ours, 5773x4330 photo", limit,
              huge / limit);
}

cv::Mat descriptorsOfType(const KVT::KeypointSet& set, int type, int matType) {
  // The rows of one type lie next to each other, from `first` up to but not including `end`, which
  // lets a single matrix header cover them.
  const auto [first, end] = set.typeRows(type);
  // This matrix is a view of the set's own memory. The constructor wants a non-const pointer, but
  // the data is only read, and `convertTo` below copies it, so the returned matrix does not depend
  // on the set.
  cv::Mat bytes(static_cast<int>(end - first), 128, CV_8U,
                const_cast<unsigned char*>(set.descriptor(first)));
  cv::Mat out;
  bytes.convertTo(out, matType);
  return out;
}

void matchingTable(const KVT::Image<unsigned char>& a, const KVT::Image<unsigned char>& b) {
  // Detection is mere preparation here and may use many threads. The count drops to 1 further
  // down, before the first matcher is timed.
  omp_set_num_threads(16);
  lvx::testing::TempDir dir;
  KVT::LSF_SIFT_Detector detector;
  KVT::KeypointSet sets[2];
  const KVT::Image<unsigned char>* photos[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    std::vector<KVT::Keypoint> keypoints;
    detector.detect(*photos[i], keypoints);
    // Saving needs one colour for each keypoint; their values play no part in matching.
    const std::vector<KVT::KeypointColour> colours(keypoints.size());
    const auto path = dir / (std::to_string(i) + ".bin");
    KVT::saveKeypoints(keypoints, colours, photos[i]->width(), photos[i]->height(), path);
    // The sets are read back from the files and then shared by all the matchers below, so each of
    // them sees the same descriptors.
    sets[i].loadAll(path, 5000, 4);
  }
  omp_set_num_threads(1);
  cv::setNumThreads(1);
  std::printf("\nMatching one pair, %zu and %zu keypoints, ratio 0.6, one thread, best of 5\n",
              sets[0].size(), sets[1].size());
  std::printf("%-34s %10s %10s %12s %12s\n", "matcher", "build ms", "search ms", "queries/s",
              "matches/s");
  const int runs = 5;
  double ourQueries = 0;
  {
    double build = 1e30, search = 1e30;
    std::size_t matched = 0;
    for (int run = 0; run < runs; ++run) {
      std::vector<KeypointMatch> matches;
      // These collect the times of one run over both keypoint types, which are matched separately
      // because a keypoint is compared only with those of its own type.
      double b = 0, s = 0;
      for (int type = 0; type < 2; ++type) {
        auto start = Clock::now();
        // The index is built over the second photo and the keypoints of the first are the queries,
        // as with the OpenCV matchers below.
        const KVT::DescriptorIndex index(sets[1], type);
        b += secondsSince(start);
        start = Clock::now();
        KVT::matchKeypointsOfType(sets[0], sets[1], index, type, matches, 0.6, 0);
        s += secondsSince(start);
      }
      // The best build and the best search are kept independently and may come from different
      // runs.
      build = std::min(build, b);
      search = std::min(search, s);
      matched = matches.size();
    }
    // Kept outside this block because the OpenCV rows print their ratio against it, so this
    // matcher has to be measured first.
    ourQueries = sets[0].size() / search;
    std::printf("%-34s %10.1f %10.1f %12.0f %12.0f\n", "ours (FLANN, 4 trees, 128 checks)",
                build * 1e3, search * 1e3, ourQueries, matched / search);
  }
  const auto opencvMatcher = [&](const char* name, auto makeMatcher, int matType) {
    double build = 1e30, search = 1e30;
    std::size_t matched = 0;
    for (int run = 0; run < runs; ++run) {
      double b = 0, s = 0;
      std::size_t m = 0;
      for (int type = 0; type < 2; ++type) {
        const cv::Mat query = descriptorsOfType(sets[0], type, matType);
        const cv::Mat train = descriptorsOfType(sets[1], type, matType);
        // The ratio test needs two neighbours, so a type with fewer than two candidates cannot
        // give a match and is left out.
        if (query.empty() || train.rows < 2) continue;
        // A new matcher for each type and run, since a used one would keep its descriptors and the
        // build would not be measured afresh.
        cv::Ptr<cv::DescriptorMatcher> matcher = makeMatcher();
        auto start = Clock::now();
        matcher->add(std::vector<cv::Mat>{train});
        matcher->train();
        b += secondsSince(start);
        start = Clock::now();
        std::vector<std::vector<cv::DMatch>> knn;
        matcher->knnMatch(query, knn, 2);
        // A match counts when the nearest neighbour is clearly closer than the second, at the same
        // ratio of 0.6 as above. With a second distance of 60 the limit is 36, so 30 passes and 40
        // does not.
        for (const auto& pair : knn)
          if (pair.size() == 2 && pair[0].distance <= 0.6f * pair[1].distance) ++m;
        s += secondsSince(start);
      }
      build = std::min(build, b);
      search = std::min(search, s);
      matched = m;
    }
    // The last ratio compares queries per second, so a value above 1 means that our search is the
    // faster one.
    std::printf("%-34s %10.1f %10.1f %12.0f %12.0f   (ours / this %.2f)\n", name, build * 1e3,
                search * 1e3, sets[0].size() / search, matched / search,
                ourQueries / (sets[0].size() / search));
  };
  // The descriptors are converted to float because the k-d trees of FLANN do not take bytes here.
  // Tree and check counts are set to those named in our own row, so that the searches do
  // comparable work.
  opencvMatcher(
      "OpenCV FLANN (4 trees, 128 checks)",
      [] {
        return cv::makePtr<cv::FlannBasedMatcher>(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                                  cv::makePtr<cv::flann::SearchParams>(128));
      },
      CV_32F);
  opencvMatcher(
      "OpenCV brute force 2-NN", [] { return cv::makePtr<cv::BFMatcher>(cv::NORM_L2); }, CV_32F);
}

void fileTable(const KVT::Image<unsigned char>& grey) {
  omp_set_num_threads(16);
  KVT::LSF_SIFT_Detector detector;
  std::vector<KVT::Keypoint> keypoints;
  detector.detect(grey, keypoints);
  const std::vector<KVT::KeypointColour> colours(keypoints.size(), KVT::KeypointColour{1, 2, 3});
  lvx::testing::TempDir dir;
  const auto path = dir / "keypoints.bin";
  // The size is calculated, not measured: 10000 keypoints give (28 + 1510000) / 1e6 = 1.51 MB. All
  // four rates divide this same payload size by a time, so they can be compared with each other.
  const double megabytes = (28 + 151.0 * keypoints.size()) / 1e6;
  const int runs = 20;
  // Turns the shortest of the runs into megabytes per second.
  const auto rate = [&](auto&& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      body();
      best = std::min(best, secondsSince(start));
    }
    return megabytes / best;
  };
  // Filled by the write test and read by the parse test, so the write test has to come first.
  std::string payload;
  const double serialise = rate([&] {
    std::ostringstream out;
    KVT::writeKeypoints(keypoints, colours, grey.width(), grey.height(), out);
    payload = out.str();
  });
  const double parse = rate([&] {
    // The stream and the vectors are created anew in each run, so reading starts at the beginning
    // and the time includes allocating the memory.
    std::istringstream in(payload);
    std::vector<KVT::Keypoint> read;
    std::vector<KVT::KeypointColour> readColours;
    std::int32_t w = 0, h = 0;
    KVT::readKeypoints(read, readColours, w, h, in, -1);
  });
  // Also has to run before the load test, which reads the file written here.
  const double save =
      rate([&] { KVT::saveKeypoints(keypoints, colours, grey.width(), grey.height(), path); });
  const double load = rate([&] {
    std::vector<KVT::Keypoint> read;
    std::vector<KVT::KeypointColour> readColours;
    std::int32_t w = 0, h = 0;
    KVT::loadKeypointRecords(read, readColours, w, h, path, -1);
  });
  std::printf("\nKeypoint file of %zu keypoints (%.2f MB of payload), best of %d\n",
              keypoints.size(), megabytes, runs);
  std::printf("payload in memory: write %.0f MB/s, read %.0f MB/s\n", serialise, parse);
  std::printf("file (enciphered, replaced durably): write %.0f MB/s, read %.0f MB/s\n", save, load);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything else, because four arguments would also satisfy the test for two
  // photos below, and "--memory" would be taken for a path.
  if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) return memoryChild(argv[2], argv[3]);
  std::string photo, neighbour;
  // The defaults are replaced only when both photos are given, since the matching table needs a
  // pair.
  if (argc >= 3) {
    photo = argv[1];
    neighbour = argv[2];
  } else if (const auto datasets = lvx::testing::datasetsDir()) {
    photo = (*datasets / "herz-jesus-p8" / "images" / "0000.jpg").string();
    neighbour = (*datasets / "herz-jesus-p8" / "images" / "0001.jpg").string();
  } else {
    std::fprintf(stderr, "the shared photo sets are absent; give two photos\n");
    return 1;
  }
  const auto grey = lvx::testing::loadGreyPhoto(photo);
  const auto grey2 = lvx::testing::loadGreyPhoto(neighbour);
  // Both photos must load, even when the chosen table uses just the first.
  if (!grey || !grey2) return 1;
  // `getenv` gives null for an unset variable, from which a string must not be built, so that case
  // becomes an empty text and runs every table.
  const std::string only = std::getenv("LVX_BENCH_ONLY") ? std::getenv("LVX_BENCH_ONLY") : "";
  if (only.empty() || only == "detect") detectionTable(*grey);
  // The memory table starts this program again through `argv[0]`, which therefore has to be a path
  // that still works from the current directory.
  if (only.empty() || only == "memory") memoryTable(argv[0], photo);
  if (only.empty() || only == "match") matchingTable(*grey, *grey2);
  if (only.empty() || only == "file") fileTable(*grey);
  return 0;
}
