// Placing 500 photos into photogroups beside reading the same files' sizes and EXIF data alone:
// the grouping may add at most 30 %. The photos are hard links to the 11 real photos of one
// camera under distinct names in 25 folders, so they form 25 photogroups.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "data/image_file.h"
#include "data/photo_metadata.h"
#include "kernel/project/photogroup.h"
#include "testing/datasets.h"
#include "testing/ratio_reporter.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<fs::path>& photos() {
  static lvx::testing::TempDir dir;
  static std::vector<fs::path> paths;
  if (!paths.empty()) return paths;
  std::vector<fs::path> sources;
  for (const auto& entry :
       fs::directory_iterator(*lvx::testing::datasetsDir() / "sceaux-castle" / "images"))
    if (entry.path().extension() == ".JPG") sources.push_back(entry.path());
  for (int i = 0; i < 500; ++i) {
    const fs::path folder = dir / ("folder" + std::to_string(i % 25));
    fs::create_directories(folder);
    const fs::path link = folder / ("photo" + std::to_string(i) + ".JPG");
    fs::create_hard_link(sources[i % sources.size()], link);
    paths.push_back(link);
  }
  return paths;
}

void BM_ReadSizeAndExif(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& path : photos()) {
      int width = 0, height = 0;
      KVT::readImageDimensions(path, width, height);
      KVT::PhotoMetadata metadata;
      benchmark::DoNotOptimize(metadata.open(path));
    }
  }
}
BENCHMARK(BM_ReadSizeAndExif)->Unit(benchmark::kMillisecond)->MinTime(0.3);

void BM_AddPhotos(benchmark::State& state) {
  for (auto _ : state) {
    MasterKernel::Photogroups photogroups;
    for (const fs::path& path : photos()) photogroups.addPhoto(path);
    if (photogroups.list().size() != 25) state.SkipWithError("not 25 photogroups");
  }
}
BENCHMARK(BM_AddPhotos)->Unit(benchmark::kMillisecond)->MinTime(0.3);

// Keeps the time of each benchmark to print their ratio at the end.

}  // namespace

int main(int argc, char** argv) {
  if (!lvx::testing::datasetsDir()) {
    std::cout << "The photo sets are absent: nothing to measure" << std::endl;
    return 0;
  }
  // Medians of several runs, on the processor time of this thread: the machine is shared.
  lvx::testing::initializeBenchmarks(argc, argv, 7);
  lvx::testing::RatioReporter reporter(lvx::testing::RatioReporter::Time::Cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const double ratio = reporter.ratio("BM_AddPhotos", "BM_ReadSizeAndExif"))
    std::cout << "addPhoto / reading alone: " << ratio << " (at most 1.30 asked)" << std::endl;
  return 0;
}
