#include "core/delayed_library.h"

#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
int lvxSampleLoads();
double lvxSampleMix(int a, int b, int c, int d, int e, int f, int g, int h, double x0, double x1,
                    double x2, double x3, double x4, double x5, double x6, double x7, double x8);
double lvxSampleWeighted(int count, ...);
}

namespace {

bool sampleLoaded() {
  bool found = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "liblvxdelayedsample"))
          *static_cast<bool*>(data) = true;
        return 0;
      },
      &found);
  return found;
}

double expectedMix(const std::vector<int>& n, const std::vector<double>& x) {
  double sum = 0;
  for (int i = 0; i < 8; ++i) sum += (i + 1) * n[i];
  for (int i = 0; i < 9; ++i) sum += 10.0 * (i + 1) * x[i];
  return sum;
}

// One test, in this order: the library must still be unloaded when it starts.
TEST(DelayedLibrary, LoadsAtTheFirstCallAndPassesEveryArgument) {
  EXPECT_FALSE(sampleLoaded());

  // The first calls race from several threads: each gets its own right answer.
  std::vector<double> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &results] {
      results[t] = lvxSampleMix(t, 1, 2, 3, 4, 5, 6, 7, 0.5 * t, 1, 2, 3, 4, 5, 6, 7, 8);
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t)
    EXPECT_DOUBLE_EQ(results[t],
                     expectedMix({t, 1, 2, 3, 4, 5, 6, 7}, {0.5 * t, 1, 2, 3, 4, 5, 6, 7, 8}))
        << t;

  EXPECT_TRUE(sampleLoaded());
  EXPECT_EQ(lvxSampleLoads(), 1);
  EXPECT_DOUBLE_EQ(lvxSampleWeighted(3, 1.5, -2.0, 4.25), 1.5 - 4.0 + 12.75);
  EXPECT_DOUBLE_EQ(lvxSampleWeighted(0), 0.0);
}

TEST(DelayedLibraryDeathTest, AMissingLibraryOrFunctionEndsTheRunWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LvxDelayedLibrary missing{"liblvx-no-such-library.so.1", nullptr};
  LvxDelayedSlot slot{nullptr, "anything"};
  EXPECT_EXIT(lvxResolveDelayed(&missing, &slot), testing::ExitedWithCode(127),
              "Fatal error: cannot use the shared library liblvx-no-such-library.so.1: ");

  LvxDelayedLibrary libc{"libc.so.6", nullptr};
  LvxDelayedSlot absent{nullptr, "lvxNoSuchFunction"};
  EXPECT_EXIT(lvxResolveDelayed(&libc, &absent), testing::ExitedWithCode(127),
              "libc.so.6: .*lvxNoSuchFunction");
  LvxDelayedSlot present{nullptr, "strlen"};
  void* const address = lvxResolveDelayed(&libc, &present);
  EXPECT_EQ(address, present.address);
  EXPECT_NE(present.address, nullptr);
}

}  // namespace
