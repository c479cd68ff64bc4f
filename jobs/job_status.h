#pragma once

#include <cstdint>

namespace MasterKernel {

// The state of a submitted job, one bit each, so that sets of states are masks (int32).
enum class JobStatus : std::int32_t {
  Pending = 1,
  Running = 2,
  Cancelled = 4,
  Completed = 8,
  Failed = 16,
  NotSubmitted = 32,
  Unknown = 64,
};

constexpr std::int32_t bit(JobStatus status) { return static_cast<std::int32_t>(status); }
constexpr std::int32_t operator|(JobStatus a, JobStatus b) { return bit(a) | bit(b); }
constexpr std::int32_t operator|(std::int32_t mask, JobStatus b) { return mask | bit(b); }
constexpr bool inMask(std::int32_t mask, JobStatus status) { return (mask & bit(status)) != 0; }

// The statuses that have a folder in a job queue.
constexpr std::int32_t kQueueFolderStatuses = JobStatus::Pending | JobStatus::Running |
                                              JobStatus::Cancelled | JobStatus::Completed |
                                              JobStatus::Failed;

}  // namespace MasterKernel

namespace KVT {

// Priority of a pending job: the subfolder of "Pending" it waits in.
using JobPriority = std::int32_t;
constexpr JobPriority kLowPriority = 0;
constexpr JobPriority kNormalPriority = 1;
constexpr JobPriority kHighPriority = 2;

}  // namespace KVT
