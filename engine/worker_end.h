#pragma once

// What the engine says of a worker that ended by a signal, for the job's feedback and log.

#include <cstdint>
#include <optional>
#include <string>

namespace lvx::engine {

// The worker's memory use, as the engine last read it, beside the memory the worker's watchdog
// works against (both in bytes).
struct WorkerMemory {
  std::optional<std::uint64_t> usage;
  std::optional<std::uint64_t> total;
};

// "The worker was ended by the signal SIGSEGV (Segmentation fault)."; for SIGKILL while the last
// reading was near the watchdog's limit (90 % of it or more), the sentence goes on with ": the
// memory ran out (<use> MB used, the limit is <limit> MB)": the system's own out-of-memory killer
// sends SIGKILL.
std::string workerSignalText(int signal, const WorkerMemory& memory);

}  // namespace lvx::engine
