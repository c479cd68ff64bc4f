// Decode throughput of a full-size real photo, in megapixels of the file per second and thread:
// the suite's JPEG reader at full size and with the reduced decode of the image cache, beside
// libjpeg-turbo driven directly on the same file as the reference figure.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <jpeglib.h>

#include "data/jpeg_file.h"
#include "testing/datasets.h"

namespace {

std::string photoPath() {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) return {};
  return (*datasets / "sceaux-castle" / "images" / "100_7100.JPG").string();
}

void reportMegapixels(benchmark::State& state, int width, int height) {
  state.counters["MP/s/thread"] =
      benchmark::Counter(double(width) * height * 1e-6 * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

void BM_ReadJpeg(benchmark::State& state) {
  const std::string path = photoPath();
  int width = 0, height = 0;
  KVT::PixelBuffer none;
  if (path.empty() || !KVT::readJpeg(path, none, width, height, true)) {
    state.SkipWithError("the shared photo sets are absent");
    return;
  }
  const int reduceTo = static_cast<int>(state.range(0));
  for (auto _ : state) {
    KVT::PixelBuffer pixels;
    int w = 0, h = 0;
    if (!KVT::readJpeg(path, pixels, w, h, false, nullptr, nullptr, reduceTo)) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
  reportMegapixels(state, width, height);
}
// 0: full size; 1024: the screen-size version; 160: thumbnails (1/8 scale).
BENCHMARK(BM_ReadJpeg)->Arg(0)->Arg(1024)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJpeg)->Arg(0)->Arg(160)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library on its own: the same file, default settings, one scanline at a time.
void BM_ReferenceLibjpeg(benchmark::State& state) {
  const std::string path = photoPath();
  if (path.empty() || !std::filesystem::exists(path)) {
    state.SkipWithError("the shared photo sets are absent");
    return;
  }
  int width = 0, height = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + std::size_t(cinfo.output_scanline) * width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    benchmark::DoNotOptimize(pixels.data());
  }
  reportMegapixels(state, width, height);
}
BENCHMARK(BM_ReferenceLibjpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
