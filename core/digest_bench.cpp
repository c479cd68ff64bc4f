// Cache keys of a photo set: one status query and one SHA-256 per photo, no file content read.
#include <benchmark/benchmark.h>

#include <string>

#include "core/digest.h"
#include "testing/temp_dir.h"

namespace {

void BM_CacheKeyOfFile(benchmark::State& state) {
  lvx::testing::TempDir dir;
  const int photos = static_cast<int>(state.range(0));
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < photos; ++i)
    paths.push_back(lvx::testing::writeFile(dir / ("IMG_" + std::to_string(i) + ".JPG"),
                                            std::string(4096, 'x')));
  for (auto _ : state)
    for (const auto& path : paths) benchmark::DoNotOptimize(KVT::cacheKeyOfFile(path, "Thumbnail"));
  state.SetItemsProcessed(state.iterations() * photos);
}
BENCHMARK(BM_CacheKeyOfFile)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
