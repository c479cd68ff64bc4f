/*
 * Writes time-stamped lines about the progress of a scope, with elapsed time and memory figures on
 * request. The constructor prints the start line, step() one line per call and the destructor the
 * last one. The step and end lines pass through printMeasures(), which shares last_ with the
 * constructor and so measures from line to line.
 */
#include "kernel/project/profiler.h"

#include "core/system_memory.h"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <limits>

namespace KVT {

namespace {

int mebibytes(std::uint64_t bytes) {
  // The shift drops the fraction of a MiB, and the limit is applied before the cast, so a huge
  // count cannot turn negative.
  return static_cast<int>(std::min<std::uint64_t>(bytes >> 20, std::numeric_limits<int>::max()));
}

}  // namespace

std::string durationText(double seconds) {
  // Written as a negation so that NaN, for which every comparison is false, becomes 0 too.
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 10) return std::to_string(static_cast<long long>(seconds * 1000)) + "ms";
  // Converting a double beyond the range of long long, about 9.22e18, is undefined, so such values
  // end here.
  if (seconds >= 9.2e18) return std::to_string(std::numeric_limits<long long>::max()) + "s";
  return std::to_string(static_cast<long long>(seconds)) + "s";
}

int memoryUsageMB() {
  const ProcessMemoryReport report = processMemory();
  if (!report.resident) return 0;
  return mebibytes(*report.resident + report.swapped.value_or(0));
}

int peakWorkingSetMB() {
  const ProcessMemoryReport report = processMemory();
  return report.peakResident ? mebibytes(*report.peakResident) : 0;
}

}  // namespace KVT

namespace MasterKernel {

Profiler::Profiler(std::string name, bool showElapsed, bool showMemory)
    : Profiler(std::move(name), showElapsed, showMemory, std::cout, ProfilerClock()) {}

Profiler::Profiler(std::string name, bool showElapsed, bool showMemory, std::ostream& out,
                   ProfilerClock clock)
    : name_(std::move(name)),
      showElapsed_(showElapsed),
      showMemory_(showMemory),
      out_(out),
      clock_(std::move(clock)) {
  printTimestamp();
  out_ << "Starting profiling for <" << name_ << ">" << std::endl;
  // Set after the start line, so the first measure leaves out the time taken to print it.
  last_ = clock_.steadyTime();
}

Profiler::~Profiler() {
  printTimestamp();
  out_ << "Ending profiling for <" << name_ << ">";
  printMeasures();
  out_ << std::endl;
}

void Profiler::step(const std::string& message) {
  printTimestamp();
  out_ << name_ << ": " << message;
  printMeasures();
  out_ << std::endl;
}

void Profiler::printTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock_.wallTime());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  if (std::strftime(text, sizeof text, "[%Y-%m-%dT%H:%M:%S] ", &utc) == 0) text[0] = '\0';
  out_ << text;
}

void Profiler::printMeasures() {
  if (showElapsed_) {
    const auto now = clock_.steadyTime();
    out_ << " (+" << KVT::durationText(std::chrono::duration<double>(now - last_).count()) << ")";
    // Each measure starts the next interval; the times are not totals since the start.
    last_ = now;
  }
  if (showMemory_)
    out_ << " - memory: " << KVT::memoryUsageMB() << "MB (peak: " << KVT::peakWorkingSetMB()
         << "MB)";
}

}  // namespace MasterKernel
