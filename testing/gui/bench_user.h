#pragma once

// What the desktop programs' benchmarks share: the isolated user of the desktop tests for a whole
// run, and the figures they print.

#include <chrono>

#include "core/system_memory.h"
#include "testing/gui/gui_environment.h"

namespace lvx::testing {

// Fresh settings, caches and temporary folder, as each desktop test gets them, from construction
// to destruction: for a main of its own (a benchmark's, a program's walk), which no test runner
// sets up.
class BenchUser : public GuiTest {
 public:
  BenchUser() { SetUp(); }
  ~BenchUser() override { TearDown(); }
  using GuiTest::folders;
  using GuiTest::scratchPath;

 private:
  void TestBody() override {}
};

inline double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The peak resident memory of this process in KiB; -1 when it cannot be read.
inline long peakMemoryKiB() {
  const auto peak = KVT::processMemory().peakResident;
  return peak ? static_cast<long>(*peak / 1024) : -1;
}

}  // namespace lvx::testing
