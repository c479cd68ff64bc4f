#pragma once

// Running the AT worker as the engine does, for tests.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jobs/worker_run_testing.h"

namespace lvx::testing {

// Runs the AT worker as runWorker does.
inline WorkerRun runLVXAT(
    std::vector<std::string> arguments, const std::filesystem::path& workingDirectory,
    const std::filesystem::path& log, const std::string& channel = "",
    const std::function<void(const KVT::Feedback&, KVT::ChildProcess&)>& onMessage = {}) {
  return runWorker(LVXAT_PROGRAM, std::move(arguments), workingDirectory, log, channel, onMessage);
}

}  // namespace lvx::testing
