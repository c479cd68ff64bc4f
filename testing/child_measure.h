#pragma once

// Runs a benchmark side in a child process of its own, so that its peak memory is its own: the
// time the work took and the child's peak resident memory. Medians over runs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace lvx::testing {

struct ChildMeasure {
  double seconds = 0;  // negative when the work failed
  long peakKiB = 0;
};

inline ChildMeasure measureInChild(const std::function<bool()>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {-1, 0};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double sent = ok ? seconds : -1;
    if (::write(pipe[1], &sent, sizeof sent) != sizeof sent) ::_exit(2);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipe[1]);
  ChildMeasure measure;
  if (::read(pipe[0], &measure.seconds, sizeof measure.seconds) != sizeof measure.seconds)
    measure.seconds = -1;
  ::close(pipe[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  measure.peakKiB = usage.ru_maxrss;
  return measure;
}

// The median time of the runs and the largest peak among them.
inline ChildMeasure medianMeasure(std::vector<ChildMeasure> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const ChildMeasure& a, const ChildMeasure& b) { return a.seconds < b.seconds; });
  ChildMeasure result = runs[runs.size() / 2];
  for (const ChildMeasure& run : runs) {
    result.peakKiB = std::max(result.peakKiB, run.peakKiB);
    if (run.seconds < 0) result.seconds = -1;
  }
  return result;
}

}  // namespace lvx::testing
