#pragma once

#include <functional>

namespace KVT {

// Runs the GPU work of a tool: initialises the process's GPU context, runs `work` and releases
// the context on every path. A GL error anywhere inside (GLError, after its message) unwinds the
// work, so that what it holds (locks, files in progress) is released, and gives exit code 1.
// Without a context: "Error: GPU context is not initialized" on the error stream and 1.
int runWithGpuContext(const std::function<int()>& work);

}  // namespace KVT
