#pragma once

// A reference program of a benchmark run as a child process: its wall time, processor time and
// the peak of its resident memory, with the machine's load beside the figures.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/system_memory.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

inline double loadAverage() {
  double load[1];
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The wall time of a child process, its processor time (user and system, all its threads and
// the children it waited for) and the peak of its resident memory, sampled from its
// /proc/<pid>/status ("VmHWM", which never decreases) while it runs.
struct MeasuredRun {
  int exitCode = -1;
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMB = 0;
};

// The processor time of the children this process has waited for so far.
inline double childrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time (user and system, all its threads) that the running process `pid` has used so
// far, from /proc/<pid>/stat; nothing when that cannot be read.
inline std::optional<double> runningCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold blanks: the fields after it are numbered from 3.
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(end + 1));
  std::string field;
  double ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number >= 14) ticks += std::strtod(field.c_str(), nullptr);
  if (!fields) return std::nullopt;
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline std::optional<double> residentMB(pid_t pid, bool peak) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const KVT::ProcessMemoryReport m = KVT::parseProcessMemoryReport(status);
  const std::optional<std::uint64_t> bytes = peak ? m.peakResident : m.resident;
  if (!bytes) return std::nullopt;
  return static_cast<double>(*bytes) / (1024.0 * 1024.0);
}

// Runs `arguments` (arguments[0] names its folder) with its output in `log`; `tick` is called with
// the running child about every 20 ms. The processor time counts only if no other child of this
// process ends meanwhile.
inline MeasuredRun runMeasured(const std::vector<std::string>& arguments,
                               const std::filesystem::path& workingDirectory,
                               const std::filesystem::path& log,
                               const std::function<void(KVT::ChildProcess&)>& tick = {}) {
  MeasuredRun run;
  KVT::ChildProcess child;
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = childrenCpuSeconds();
  if (!child.createOutputFile(log) || !child.start(true, arguments, workingDirectory)) return run;
  for (;;) {
    if (const std::optional<double> peak = residentMB(child.processId(), true))
      run.peakMB = std::max(run.peakMB, *peak);
    if (tick) tick(child);
    if (const std::optional<int> ended = child.waitFor(std::chrono::milliseconds(20))) {
      run.exitCode = *ended;
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = childrenCpuSeconds() - cpuBefore;
  return run;
}

// Prints on the standard output `what` and the last 3000 characters of a run's `log`: why a run
// failed.
inline void printLogEnd(const char* what, const std::filesystem::path& log) {
  const std::string text = readFile(log);
  std::printf("%s:\n%s\n", what, text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
}

}  // namespace lvx::testing
