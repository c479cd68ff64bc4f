#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

namespace KVT {

// A duration as the profiler prints it: below 10 seconds the whole milliseconds and "ms",
// otherwise the whole seconds and "s", both truncated.
std::string durationText(double seconds);

// The process's memory in MiB: resident plus swapped-out memory. 0 when it cannot be read.
int memoryUsageMB();
// The peak resident memory of the process in MiB; 0 when it cannot be read.
int peakWorkingSetMB();

}  // namespace KVT

namespace MasterKernel {

// The clocks a profiler reads: the wall clock for the UTC time stamps, a steady clock for the
// elapsed times. Tests put their own.
struct ProfilerClock {
  std::function<std::chrono::system_clock::time_point()> wallTime = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::chrono::steady_clock::time_point()> steadyTime = [] {
    return std::chrono::steady_clock::now();
  };
};

// A scope profiler: time-stamped start, step and end lines on the standard output (or the given
// stream), each beginning "[YYYY-MM-DDTHH:MM:SS] " in UTC:
//   "Starting profiling for <name>"
//   "<name>: <message>" and the measures
//   "Ending profiling for <name>" and the measures
// Measures: " (+<duration>)", the time since the previous line (when elapsed times are shown),
// then " - memory: <n>MB (peak: <m>MB)" (when memory is shown).
class Profiler {
 public:
  Profiler(std::string name, bool showElapsed, bool showMemory);
  Profiler(std::string name, bool showElapsed, bool showMemory, std::ostream& out,
           ProfilerClock clock);
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  virtual ~Profiler();

  void step(const std::string& message);

 private:
  void printTimestamp();
  void printMeasures();

  std::string name_;
  bool showElapsed_;
  bool showMemory_;
  std::ostream& out_;
  ProfilerClock clock_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace MasterKernel
