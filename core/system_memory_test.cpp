/*
 * Tests the parsers on fixed texts with exact results, and the live readings only by relations
 * between them, since their values differ from machine to machine and from moment to moment.
 */
#include "core/system_memory.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(SystemMemory, ThisMachineReportsAvailableBelowTotal) {
  const auto total = KVT::totalSystemMemory();
  const auto available = KVT::availableSystemMemory();
  ASSERT_TRUE(total.has_value());
  ASSERT_TRUE(available.has_value());
  // The bound is 64 MiB, or 67108864 bytes. It also catches a total left in kB on a machine with
  // less than 64 GiB: 24588196 would fall below it.
  EXPECT_GT(*total, 64ull << 20);
  EXPECT_LE(*available, *total);
}

TEST(SystemMemory, ReadsTheTwoFiguresOfAReport) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> total, available;
  };
  // The figure in the last case, about 1e20, exceeds the 1.8e19 that 64 bits hold, so reading it
  // fails before the multiplication is considered.
  const Case cases[] = {
      {"MemTotal:       24588196 kB\nMemFree:  100 kB\nMemAvailable:   12000000 kB\n",
       24588196ull * 1024, 12000000ull * 1024},
      // Older kernels have no MemAvailable line.
      {"MemTotal: 2048 kB\nMemFree: 1024 kB\n", 2048ull * 1024, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"MemTotal: lots\nMemAvailable: 12 MB\n", std::nullopt, std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    const KVT::MemoryReport report = KVT::parseMemoryReport(in);
    EXPECT_EQ(report.total, c.total);
    EXPECT_EQ(report.available, c.available);
  }
}

TEST(SystemMemory, ReadsTheProcessFigures) {
  std::istringstream in(
      "Name:\tprobe\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\nVmSwap:\t       0 kB\n");
  const KVT::ProcessMemoryReport report = KVT::parseProcessMemoryReport(in);
  EXPECT_EQ(report.resident, 1024ull * 1024);
  // A reported zero is a value, distinct from the empty result of a missing line.
  EXPECT_EQ(report.swapped, 0ull);
  EXPECT_EQ(report.peakResident, 2048ull * 1024);
  std::istringstream bad("VmRSS: many kB\n");
  EXPECT_FALSE(KVT::parseProcessMemoryReport(bad).resident);

  const KVT::ProcessMemoryReport own = KVT::processMemory();
  ASSERT_TRUE(own.resident && own.peakResident);
  EXPECT_GT(*own.resident, 0u);
  EXPECT_GE(*own.peakResident, *own.resident);
}

}  // namespace
