#pragma once

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace KVT {

// The machine's physical memory in bytes, from the kernel's memory report; empty when it cannot
// be read.
std::optional<std::uint64_t> totalSystemMemory();
// The resident-set limit of this process in bytes ("ulimit -m", the soft RLIMIT_RSS, which the
// kernel does not enforce); empty when there is none.
std::optional<std::uint64_t> residentSetLimit();
// Memory available to new work without swapping (the kernel's estimate, which counts reclaimable
// caches); empty when it cannot be read.
std::optional<std::uint64_t> availableSystemMemory();

// The "MemTotal" and "MemAvailable" figures of a /proc/meminfo-shaped report, in bytes.
struct MemoryReport {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
};
MemoryReport parseMemoryReport(std::istream& in);

// The memory of the running process in bytes, from its /proc/self/status-shaped report: resident
// ("VmRSS"), swapped out ("VmSwap") and the peak resident ("VmHWM"). Each is empty when it cannot
// be read.
struct ProcessMemoryReport {
  std::optional<std::uint64_t> resident;
  std::optional<std::uint64_t> swapped;
  std::optional<std::uint64_t> peakResident;
};
ProcessMemoryReport processMemory();
// The same of another process of this user (empty figures when it is gone).
ProcessMemoryReport processMemory(pid_t process);
ProcessMemoryReport parseProcessMemoryReport(std::istream& in);

}  // namespace KVT
