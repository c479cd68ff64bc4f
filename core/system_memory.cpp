/*
 * Reads memory figures from the text reports under /proc and the resident-set limit from
 * getrlimit. Each report is split at the first colon of a line, and the wanted keys go through one
 * converter from kB to bytes. Parsing takes a stream, apart from opening the file, so a fixed text
 * can stand in for the kernel's. A missing file, line or number ends as an empty value and not as
 * zero.
 */
#include "core/system_memory.h"

#include <sys/resource.h>

#include <fstream>
#include <istream>
#include <limits>
#include <sstream>
#include <string>

namespace KVT {

namespace {

// "<value> kB" of one report line, in bytes; empty when it is not that form or would overflow.
std::optional<std::uint64_t> kilobytes(const std::string& rest) {
  std::istringstream in(rest);
  // Keeps the digit grouping of a global locale from affecting how the number is read.
  in.imbue(std::locale::classic());
  std::uint64_t value = 0;
  std::string unit;
  // A word in place of the number, a number beyond 64 bits and a unit such as "MB" all end here.
  if (!(in >> value >> unit) || unit != "kB") return std::nullopt;
  // The largest value let through is 2^54 - 1, whose product 2^64 - 1024 still fits.
  if (value > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return value * 1024;
}

MemoryReport readSystemReport() {
  std::ifstream in("/proc/meminfo");
  if (!in) return {};
  return parseMemoryReport(in);
}

}  // namespace

MemoryReport parseMemoryReport(std::istream& in) {
  MemoryReport report;
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    // Keys must match in full. If one occurs twice the later line wins, even when its figure
    // cannot be read.
    if (key == "MemTotal")
      report.total = kilobytes(line.substr(colon + 1));
    else if (key == "MemAvailable")
      report.available = kilobytes(line.substr(colon + 1));
  }
  return report;
}

ProcessMemoryReport parseProcessMemoryReport(std::istream& in) {
  ProcessMemoryReport report;
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key == "VmRSS")
      report.resident = kilobytes(line.substr(colon + 1));
    else if (key == "VmSwap")
      report.swapped = kilobytes(line.substr(colon + 1));
    else if (key == "VmHWM")
      report.peakResident = kilobytes(line.substr(colon + 1));
  }
  return report;
}

ProcessMemoryReport processMemory() {
  std::ifstream in("/proc/self/status");
  if (!in) return {};
  return parseProcessMemoryReport(in);
}

ProcessMemoryReport processMemory(pid_t process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/status");
  if (!in) return {};
  return parseProcessMemoryReport(in);
}

std::optional<std::uint64_t> totalSystemMemory() { return readSystemReport().total; }

std::optional<std::uint64_t> residentSetLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_RSS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> availableSystemMemory() { return readSystemReport().available; }

}  // namespace KVT
