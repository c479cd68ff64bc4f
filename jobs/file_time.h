#pragma once

#include <chrono>
#include <cstdint>

namespace MasterKernel {

// A time stamp in 100-nanosecond units since 1601-01-01 UTC: the version stamp of job states
// and queue scans that the threads of the desktop program compare.
using FileTime = std::int64_t;

FileTime toFileTime(std::chrono::system_clock::time_point time);
FileTime currentFileTime();

}  // namespace MasterKernel
