/*
 * A mutex guards the one flag shared by both sides: the signal watcher's callback sets it through
 * requestStop, stopRequested reads it, and nothing here clears it.
 */
#include "engine/stop_request.h"

#include <mutex>

#include "core/signal_watch.h"

namespace lvx::engine {

namespace {

std::mutex stopLock;
bool stopFlag = false;

}  // namespace

void blockStopSignals() { KVT::blockStopSignals(); }

void watchStopSignals() {
  KVT::watchStopSignals([](int) { requestStop(); }, false);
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
