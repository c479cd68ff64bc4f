/*
 * Turns system-clock times into counts of 100-nanosecond units since 1601.
 */
#include "jobs/file_time.h"

namespace MasterKernel {

namespace {
// From 1601-01-01 to 1970-01-01 in 100-nanosecond units.
constexpr FileTime kUnixEpoch = 116444736000000000LL;
}  // namespace

FileTime toFileTime(std::chrono::system_clock::time_point time) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<FileTime, std::ratio<1, 10000000>>>(
          time.time_since_epoch());
  // One second after 1970 began gives 116444736000000000 + 10000000 = 116444736010000000; finer
  // fractions were cut toward zero.
  return kUnixEpoch + ticks.count();
}

FileTime currentFileTime() { return toFileTime(std::chrono::system_clock::now()); }

}  // namespace MasterKernel
