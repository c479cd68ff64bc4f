/*
 * Checks the text of durations, the memory figures and the exact lines a profiler prints. The
 * profilers write to a string stream and read a clock that moves only when the test advances it,
 * so the expected times are fixed. Each profiler lives in an inner block, because its last line
 * appears only when it is destroyed.
 */
#include "kernel/project/profiler.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

namespace {

using namespace std::chrono;

TEST(DurationText, MillisecondsBelowTenSecondsThenSeconds) {
  // 9.9999 seconds are 9999.9 ms, cut to 9999 and not rounded up to 10 s; a negative duration
  // counts as 0.
  const std::pair<double, const char*> cases[] = {
      {0, "0ms"},    {2.5, "2500ms"}, {9.9999, "9999ms"}, {10, "10s"},
      {12.9, "12s"}, {75.9, "75s"},   {-1, "0ms"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(KVT::durationText(seconds), text);
}

TEST(MemoryFigures, ArePositiveAndThePeakHoldsTheResidentPart) {
  // 32 << 20 bytes are 32 MiB. Filling them with 1 writes to every page, so that they really take
  // up memory.
  std::vector<char> touched(32 << 20, 1);  // make sure there is something to count
  const int current = KVT::memoryUsageMB();
  const int peak = KVT::peakWorkingSetMB();
  EXPECT_GE(current, 32);
  EXPECT_GE(peak, 32);
  EXPECT_GT(touched[touched.size() / 2], 0);
}

// A clock the test moves by hand.
struct FakeClock {
  system_clock::time_point wall = system_clock::time_point(seconds(1420070400));  // 2015-01-01
  steady_clock::time_point steady;

  // The returned functions hold a pointer to this object, so it must outlive the profiler that
  // uses them.
  MasterKernel::ProfilerClock clock() {
    return {[this] { return wall; }, [this] { return steady; }};
  }
  void advance(milliseconds by) {
    wall += by;
    steady += by;
  }
};

TEST(Profiler, PrintsTimeStampedStartStepAndEndLines) {
  FakeClock fake;
  std::ostringstream out;
  {
    MasterKernel::Profiler profiler("Writing project file", true, false, out, fake.clock());
    fake.advance(milliseconds(2500));
    profiler.step("creating property tree...");
    // 2.5 and 12.9 s make 15.4 s, hence the stamp :15, while the measure counts from the step only
    // and is cut to 12 s.
    fake.advance(milliseconds(12900));
  }
  EXPECT_EQ(out.str(),
            "[2015-01-01T00:00:00] Starting profiling for <Writing project file>\n"
            "[2015-01-01T00:00:02] Writing project file: creating property tree... (+2500ms)\n"
            "[2015-01-01T00:00:15] Ending profiling for <Writing project file> (+12s)\n");
}

TEST(Profiler, MemoryAndElapsedPartsFollowTheirFlags) {
  FakeClock fake;
  std::ostringstream out;
  {
    MasterKernel::Profiler memory("Loading project file", true, true, out, fake.clock());
    fake.advance(milliseconds(40));
    memory.step("s");
    // Declared second and therefore destroyed first, so its end line comes before that of the
    // other profiler.
    MasterKernel::Profiler bare("Updating resources status", false, false, out, fake.clock());
    bare.step("t");
  }
  const std::regex expected(
      "\\[2015-01-01T00:00:00\\] Starting profiling for <Loading project file>\n"
      "\\[2015-01-01T00:00:00\\] Loading project file: s \\(\\+40ms\\) - memory: [1-9][0-9]*MB "
      "\\(peak: [1-9][0-9]*MB\\)\n"
      "\\[2015-01-01T00:00:00\\] Starting profiling for <Updating resources status>\n"
      "\\[2015-01-01T00:00:00\\] Updating resources status: t\n"
      "\\[2015-01-01T00:00:00\\] Ending profiling for <Updating resources status>\n"
      "\\[2015-01-01T00:00:00\\] Ending profiling for <Loading project file> \\(\\+0ms\\) - "
      "memory: [1-9][0-9]*MB \\(peak: [1-9][0-9]*MB\\)\n");
  EXPECT_TRUE(std::regex_match(out.str(), expected)) << out.str();
}

}  // namespace
