/*
 * Words the sentence on a worker ended by a signal, adding memory figures when SIGKILL and the
 * last reading together point to exhausted memory.
 */
#include "engine/worker_end.h"

#include <signal.h>
#include <string.h>

#include "jobs/engine_process.h"

namespace lvx::engine {

namespace {

constexpr std::uint64_t kMB = 1048576;

std::string signalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  // glibc returns null for a signal without an abbreviation, such as a real-time one.
  if (!abbreviation) return "number " + std::to_string(signal);
  std::string name = std::string("SIG") + abbreviation;
  if (const char* description = ::sigdescr_np(signal))
    name += std::string(" (") + description + ")";
  return name;
}

}  // namespace

std::string workerSignalText(int signal, const WorkerMemory& memory) {
  std::string text = "The worker was ended by the signal " + signalName(signal);
  if (signal == SIGKILL && memory.usage && memory.total && *memory.total > 0) {
    const std::uint64_t limitMB = KVT::memoryLimitMB(*memory.total);
    const std::uint64_t usageMB = *memory.usage / kMB;
    // Tests for 90 % in whole megabytes without a division: against a limit of 1000 MB, 900 passes
    // and 899 does not.
    if (usageMB * 10 >= limitMB * 9)
      text += ": the memory ran out (" + std::to_string(usageMB) + " MB used, the limit is " +
              std::to_string(limitMB) + " MB)";
  }
  return text + ".";
}

}  // namespace lvx::engine
