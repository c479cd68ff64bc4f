#pragma once

namespace KVT {
class EngineLock;
}

namespace lvx::engine {

// The whole engine after its single-instance lock was taken: identity answers, banner, command
// line, job types, queue, runner; the exit code. `lock` is released before the engine starts
// itself again. The banner, the job types and the debug notice go to the standard output; a
// command-line error, "Error: No job type to process in "<text>" (AT, TileProduction,
// RasterProduction)" and the queue's and runner's errors to the error stream.
int runEngine(int argc, char** argv, KVT::EngineLock& lock);

}  // namespace lvx::engine
