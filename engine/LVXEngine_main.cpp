// LVXEngine: runs the jobs of one job queue directory, one at a time, by starting the AT and
// reconstruction workers of the install.
#include <iostream>

#include "engine/run_engine.h"
#include "engine/stop_request.h"
#include "jobs/engine_lock.h"

int main(int argc, char** argv) {
  // First of all, so that every thread (and no worker) inherits the blocked signals.
  lvx::engine::blockStopSignals();
  KVT::EngineLock lock;
  if (!lock.acquire()) {
    std::cerr << "Error: Another Engine instance is running" << std::endl;
    return 1;
  }
  try {
    return lvx::engine::runEngine(argc, argv, lock);
  } catch (const std::exception& error) {
    std::cout << "Fatal error: " << error.what() << std::endl;
    return 255;
  }
}
