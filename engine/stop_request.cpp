#include "engine/stop_request.h"

#include <signal.h>

#include <mutex>
#include <thread>

namespace lvx::engine {

namespace {

std::mutex stopLock;
bool stopFlag = false;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchStopSignals() {
  std::thread([] {
    const sigset_t set = stopSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) requestStop();
    }
  }).detach();
}

bool stopRequested() {
  std::lock_guard<std::mutex> guard(stopLock);
  return stopFlag;
}

void requestStop() {
  std::lock_guard<std::mutex> guard(stopLock);
  stopFlag = true;
}

}  // namespace lvx::engine
