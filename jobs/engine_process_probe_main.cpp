// A worker whose job ends abruptly, as its first argument says: "signal" (the process receives
// SIGTERM while a ".part" copy and a lock file exist), "memory" (the watchdog sees a use above
// its limit), "allocation" (a tool's allocation fails), "ended" (SIGTERM arrives after the job
// object is gone) or "orphan" (it writes its process id to "<folder>.pid" and waits for the death
// of the process that started it). The second argument names the feedback channel; the third is
// a folder to work in.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/part_file.h"
#include "core/semaphore_file.h"
#include "jobs/engine_process.h"

namespace {
std::atomic<bool> ready{false};  // the use rises above the limit only once the job is set up
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path folder = argv[3];
  KVT::MemoryProbe probe;
  probe.total = [] { return std::optional<std::uint64_t>(1000); };
  probe.usage = [mode] {
    return std::optional<std::uint64_t>(mode == "memory" && ready ? 951 : 950);
  };
  probe.interval = std::chrono::milliseconds(10);
  // Like a library's thread pool: started before the handler, taking every signal.
  std::thread early([] {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  const pthread_t earlyHandle = early.native_handle();
  early.detach();
  if (mode == "ended") {
    {
      KVT::EngineProcess job(false, probe);
      if (!KVT::installConsoleCtrlHandler(job)) return 4;
    }
    ::pthread_kill(earlyHandle, SIGTERM);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  KVT::EngineProcess job(false, probe);
  if (!job.openFeedbackQueue(argv[2])) return 3;
  if (!KVT::installConsoleCtrlHandler(job)) return 4;
  job.setStageName("keypoint extraction");
  job.addTemporaryFile(folder / "scratch.txt");
  std::ofstream(folder / "scratch.txt") << "scratch";
  KVT::PartFile part(folder / "keypoints.bin");
  std::ofstream(part.temporaryPath()) << "half";
  KVT::SemaphoreFile lock(folder / "keypoints.bin");
  if (!lock.lock(false, KVT::Timeout(0))) return 5;
  ready = true;
  if (mode == "signal") {
    // Delivered to the thread that does not block it, as a signal of the process may be.
    ::pthread_kill(earlyHandle, SIGTERM);
  }
  if (mode == "orphan") std::ofstream(folder.string() + ".pid") << ::getpid();
  if (mode == "allocation")
    job.runTool(std::vector<std::string>{"Tool"},
                [](int, char**) -> int { throw std::bad_alloc(); });
  // The job ends on another thread; this one only waits for that.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
