#pragma once

// After a submission from the desktop program: the engine of this machine is started on the
// local job queue when the job went there and nothing would run it otherwise.

#include <filesystem>

namespace lvx::master {

enum class LocalEngineStart {
  Started,
  AlreadyRunning,  // an engine serves the queue, or holds this machine's engine lock
  OtherQueue,      // the job went to a queue that is not the local one
  Unavailable,     // no engine program in the install, or it could not be started
};

// The job stays pending when no engine is started: the pages then warn that nothing listens to
// the queue.
LocalEngineStart startLocalEngineAfterSubmission(const std::filesystem::path& queueDirectory);

}  // namespace lvx::master
