#pragma once

// The stages of a run of the orientation initialization tool, for its benchmarks: the moment the
// text that starts each stage first appears on the tool's output, with the process's processor
// time and peak memory at that moment, and a table of the wall and processor time spent in each
// stage.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>

#include "core/child_process.h"
#include "core/run_log.h"
#include "core/system_memory.h"

namespace lvx::testing {

// The AT code this helper drives.
using namespace ::KVT;

// The processor time of this process so far, all its threads: on one thread it holds under load.
inline double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double peakMegabytes() {
  const KVT::ProcessMemoryReport m = KVT::processMemory();
  return m.peakResident ? static_cast<double>(*m.peakResident) / (1024.0 * 1024.0) : -1.0;
}

// The tool's stages, by the text that starts each.
inline const char* const kDurevEZStages[] = {
    "Loading keypoints",         "Matching ",
    "Estimating relative poses", "Calib a component with putatives",
    "limit the used photos",     "Trying to use control points",
    "[Smart AT performed"};

// Passes the tool's output on to nowhere and notes when each stage's text first appears.
class StageClock : public std::streambuf {
 public:
  using Clock = std::chrono::steady_clock;
  struct Mark {
    double at = -1;   // seconds from the start
    double cpu = -1;  // processor seconds from the start
    double peakMB = -1;
  };
  explicit StageClock(Clock::time_point start) : start_(start), cpuStart_(processCpuSeconds()) {}
  std::map<std::string, Mark> marks;

  // One line per stage that appeared: the wall and processor time from its start to the next
  // stage's.
  void print() const {
    Mark previous{0, 0, 0};
    const char* previousName = "banner and options";
    for (const char* stage : kDurevEZStages) {
      const auto mark = marks.find(stage);
      if (mark == marks.end()) continue;
      std::printf("      %-34s %8.2f s  %8.2f CPU s   (peak so far %.0f MB)\n", previousName,
                  mark->second.at - previous.at, mark->second.cpu - previous.cpu,
                  mark->second.peakMB);
      previous = mark->second;
      previousName = stage;
    }
  }

 protected:
  int overflow(int c) override {
    if (c == EOF) return 0;
    tail_.push_back(static_cast<char>(c));
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    for (const char* stage : kDurevEZStages) {
      const std::string s = stage;
      if (!marks.count(s) && tail_.size() >= s.size() &&
          tail_.compare(tail_.size() - s.size(), s.size(), s) == 0) {
        marks[s] = {std::chrono::duration<double>(Clock::now() - start_).count(),
                    processCpuSeconds() - cpuStart_, peakMegabytes()};
      }
    }
    return c;
  }

 private:
  Clock::time_point start_;
  double cpuStart_;
  std::string tail_;
};

// Runs a tool entry in this process on `command`, its standard output sent through `sink`
// (nowhere when null) and its errors nowhere; the tool's exit code.
inline int runToolQuietly(const std::string& command, int (*entry)(int, char**),
                          std::streambuf* sink) {
  KVT::ArgumentVector arguments;
  KVT::splitCommandLine(arguments, command);
  std::ostringstream nowhere;
  std::streambuf* oldOut = std::cout.rdbuf(sink ? sink : nowhere.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(nowhere.rdbuf());
  const int result = entry(arguments.argc(), arguments.argv());
  KVT::endRun();
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return result;
}

}  // namespace lvx::testing
