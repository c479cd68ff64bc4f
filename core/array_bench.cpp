// The cost of clearing a photo buffer that a decoder then overwrites: a 12-megapixel RGB image
// made with Array's ordinary (clearing) allocation and with makeForOverwrite, each followed by the
// one pass of row writes a decoder makes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image.h"

namespace {

using Pixel = KVT::RGB<std::uint8_t>;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

void writeRows(KVT::Image<Pixel>& image, const std::vector<Pixel>& row) {
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(image.row(y), row.data(), row.size() * sizeof(Pixel));
}

void BM_ClearedThenWritten(benchmark::State& state) {
  const std::vector<Pixel> row(kWidth, Pixel{1, 2, 3});
  for (auto _ : state) {
    KVT::Image<Pixel> image(kWidth, kHeight);
    writeRows(image, row);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_ClearedThenWritten)->Unit(benchmark::kMillisecond);

void BM_WrittenOnce(benchmark::State& state) {
  const std::vector<Pixel> row(kWidth, Pixel{1, 2, 3});
  for (auto _ : state) {
    KVT::Image<Pixel> image;
    image.adopt(KVT::makeForOverwrite<Pixel>(std::size_t(kWidth) * kHeight), kWidth, kHeight);
    writeRows(image, row);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_WrittenOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
