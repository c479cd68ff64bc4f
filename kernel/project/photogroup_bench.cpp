// Placing 500 photos into photogroups beside reading the same files' sizes and EXIF data alone:
// the grouping may add at most 30 %. The photos are hard links to the 11 real photos of one
// camera under distinct names in 25 folders, so they form 25 photogroups.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "data/image_file.h"
#include "data/photo_metadata.h"
#include "kernel/project/photogroup.h"
#include "testing/datasets.h"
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
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.aggregate_name == "median")
        times[run.run_name.function_name] = run.GetAdjustedCPUTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (!lvx::testing::datasetsDir()) {
    std::cout << "The photo sets are absent: nothing to measure" << std::endl;
    return 0;
  }
  // Medians of several runs, on the processor time of this thread: the machine is shared.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  args.push_back(repetitions.data());
  args.push_back(aggregates.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double read = reporter.times["BM_ReadSizeAndExif"];
  const double add = reporter.times["BM_AddPhotos"];
  if (read > 0)
    std::cout << "addPhoto / reading alone: " << add / read << " (at most 1.30 asked)" << std::endl;
  return 0;
}
