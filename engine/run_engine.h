#pragma once

namespace KVT {
class EngineLock;
}

namespace lvx::engine {

// The whole engine after its single-instance lock was taken: identity answers, banner, command
// line, job types, queue, runner; the exit code. `lock` is released before the engine starts
// itself again.
int runEngine(int argc, char** argv, KVT::EngineLock& lock);

}  // namespace lvx::engine
