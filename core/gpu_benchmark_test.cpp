/*
 * Checks the benchmark at two levels: the arithmetic, repeat loop and image formulas without a
 * GPU, then whole runs on a real context. The context tests go through the shared GPUContext, so
 * one that is already initialised is used again. Quiet captures the printed text, which the tests
 * compare because the messages are part of the expected behaviour.
 */
#include "core/gpu_benchmark.h"

#include "core/gpu_context.h"
#include "testing/software_gl.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include "testing/capture.h"

namespace {

using lvx::testing::Quiet;

TEST(GpuBenchmark, ScoreOfADrawingTime) {
  struct Case {
    double seconds;
    float score;
  };
  // Covers the rounding and the refused values: 3.46 s gives 1.00006, which rounds to 1.0, and
  // half of 34.6 ms doubles the score to 200.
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

TEST(GpuBenchmark, RepeatedMeasuresStopAtTheirTotalOrTheWallLimit) {
  struct Case {
    double stepSeconds;
    size_t count;
  };
  // Steps of 0.3 reach 1.8 after six calls, still below 2.0, so a seventh is needed. One step of
  // 3.0 is enough, and NaN ends the loop after its first call.
  const Case cases[] = {{0.5, 4}, {0.3, 7}, {3.0, 1}, {NAN, 1}};
  for (const Case& c : cases) {
    int calls = 0;
    const std::vector<double> times =
        KVT::measureRepeatedly([&] { return ++calls, c.stepSeconds; }, 2.0, std::chrono::hours(1));
    EXPECT_EQ(times.size(), c.count) << c.stepSeconds;
    EXPECT_EQ(size_t(calls), c.count);
  }
  // A timer that measures nothing ends at the wall limit with an error line.
  for (double stuck : {0.0, -1.0}) {
    Quiet quiet;
    const std::vector<double> times =
        KVT::measureRepeatedly([&] { return stuck; }, 2.0, std::chrono::milliseconds(20));
    const std::string err = quiet.finish();
    EXPECT_FALSE(times.empty());
    EXPECT_EQ(err.rfind("Error: The GPU timer measured ", 0), 0u) << err;
  }
}

TEST(GpuBenchmark, ImagesFollowTheirFormulas) {
  KVT::BenchmarkImage a, b;
  KVT::makeBenchmarkImages(a, b, 5);
  ASSERT_EQ(a.width(), 5);
  ASSERT_EQ(b.height(), 5);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      // Exact equality holds because both sides compute the same double expression and narrow it
      // to float.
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
  Quiet quiet;
  // A size of 64 draws a 16 x 16 grid, which keeps the run short even on a software renderer.
  const float score = KVT::gpuScore(64);
  quiet.finish();
  const std::string out = quiet.out;
  EXPECT_GT(score, 0.0f) << out;
  EXPECT_TRUE(std::isfinite(score));
  for (const char* line :
       {"Mean time to init vbo, transfer textures... ",
        "# drawings = ", "Time for each calcul : ", "Time to read buffer: ",
        "Coefficient of times: texture creation, calcul, read texture : 0 1 0\n", "duration = "})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST(GpuBenchmark, RefusesImagesItCannotDrawOn) {
  // The limit query below needs a current context, which the first initialisation provides.
  ASSERT_TRUE(KVT::GPUContext::instance().initialize());
  GLint limit = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limit);
  ASSERT_GT(limit, 0);
  const std::string tooSmall =
      "Error: Benchmark images must be at least 4 pixels wide and 1 pixel high\n";
  // Width 3 yields no grid cell, height 0 leaves nothing to draw on, and the last case passes the
  // limit by one row while staying 4 pixels wide to keep the memory small.
  struct Case {
    int width, height;
    std::string err;
  };
  const Case cases[] = {
      {3, 3, tooSmall},
      {8, 0, tooSmall},
      {4, limit + 1,
       "Error: Benchmark images of 4 x " + std::to_string(limit + 1) +
           " pixels exceed the GPU's limit of " + std::to_string(limit) + " pixels\n"},
  };
  for (const Case& c : cases) {
    KVT::BenchmarkImage a, b;
    a.resize(c.width, c.height);
    b.resize(c.width, c.height);
    double duration = -1;
    Quiet quiet;
    EXPECT_FALSE(KVT::runGpuBenchmark(a, b, duration));
    EXPECT_EQ(quiet.finish(), c.err);
    // The starting value of -1 must survive, which shows that a refusal does not write the
    // duration.
    EXPECT_EQ(duration, -1);
  }
  // The refusals must also leave no GL error behind that a later check would blame on other code.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  // These sizes are stopped by gpuScore itself, with the same message as the run gives.
  for (int size : {3, 0, -5}) {
    Quiet quiet2;
    EXPECT_EQ(KVT::gpuScore(size), -1.0f) << size;
    EXPECT_EQ(quiet2.finish(), tooSmall);
  }
}

}  // namespace
