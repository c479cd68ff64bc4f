#include "core/gpu_benchmark.h"

#include "core/gpu_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

const bool kNoDisplay = (unsetenv("DISPLAY"), true);

TEST(GpuBenchmark, ScoreOfADrawingTime) {
  struct Case {
    double seconds;
    float score;
  };
  const Case cases[] = {
      {0.0346, 100.0f}, {3.46, 1.0f},  {0.0173, 200.0f}, {0.289, 12.0f},
      {0.0, -1.0f},     {-1.0, -1.0f}, {NAN, -1.0f},     {INFINITY, -1.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(KVT::scoreFromDuration(c.seconds), c.score) << c.seconds;
}

TEST(GpuBenchmark, NeedsOpenGL32) {
  EXPECT_FALSE(KVT::benchmarkSupportsVersion(3, 1));
  EXPECT_FALSE(KVT::benchmarkSupportsVersion(2, 9));
  EXPECT_TRUE(KVT::benchmarkSupportsVersion(3, 2));
  EXPECT_TRUE(KVT::benchmarkSupportsVersion(4, 0));
}

TEST(GpuBenchmark, ImagesFollowTheirFormulas) {
  KVT::BenchmarkImage a, b;
  KVT::makeBenchmarkImages(a, b, 5);
  ASSERT_EQ(a.width(), 5);
  ASSERT_EQ(b.height(), 5);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(a(i, j).r, float(std::sin(double(i + j))));
      EXPECT_EQ(a(i, j).g, float(std::cos(double(i - j))));
      EXPECT_EQ(a(i, j).b, float(std::sin(double(i * i + j * j))));
      EXPECT_EQ(b(i, j).r, float(std::sin(double(i + 2 * j))));
      EXPECT_EQ(b(i, j).g, float(std::cos(double(2 * i - j))));
      EXPECT_EQ(b(i, j).b, float(std::sin(double(i * i - j * j))));
    }
  }
  // Pixel (i, j) is column i of row j.
  EXPECT_EQ(a.data()[3 + 1 * 5].b, float(std::sin(10.0)));
  KVT::makeBenchmarkImages(a, b, 0);
  EXPECT_TRUE(a.empty());
}

TEST(GpuBenchmark, SmallRunGivesAPositiveFiniteScore) {
  testing::internal::CaptureStdout();
  const float score = KVT::gpuScore(64);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GT(score, 0.0f) << out;
  EXPECT_TRUE(std::isfinite(score));
  for (const char* line :
       {"Mean time to init vbo, transfer textures... ",
        "# drawings = ", "Time for each calcul : ", "Time to read buffer: ",
        "Coefficient of times: texture creation, calcul, read texture : 0 1 0\n", "duration = "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST(GpuBenchmark, RefusesImagesTooSmallForItsGrid) {
  ASSERT_TRUE(KVT::GPUContext::instance().initialize());
  KVT::BenchmarkImage a, b;
  KVT::makeBenchmarkImages(a, b, 3);
  double duration = -1;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KVT::runGpuBenchmark(a, b, duration));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Benchmark images must be at least 4 pixels wide\n");
  EXPECT_EQ(duration, -1);
}

}  // namespace
