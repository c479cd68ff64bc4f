#pragma once

// Running a worker program as the engine does, for tests: a process in its own group with its
// output in a log file and a feedback channel that the test creates.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "jobs/feedback_queue.h"
#include "testing/container.h"

namespace lvx::testing {

struct WorkerRun {
  int exitCode = -1;
  std::string log;  // deciphered
  std::vector<KVT::Feedback> messages;
};

// Runs the worker program with `arguments` (and "--feedback" `channel` when one is named) in
// `workingDirectory`; `onMessage` sees each message as it arrives, with the running worker.
inline WorkerRun runWorker(
    const std::string& program, std::vector<std::string> arguments,
    const std::filesystem::path& workingDirectory, const std::filesystem::path& log,
    const std::string& channel = "",
    const std::function<void(const KVT::Feedback&, KVT::ChildProcess&)>& onMessage = {}) {
  WorkerRun result;
  KVT::FeedbackQueue engine;
  if (!channel.empty()) {
    EXPECT_TRUE(engine.create(channel));
    arguments.insert(arguments.end(), {"--feedback", channel});
  }
  arguments.insert(arguments.begin(), program);
  KVT::ChildProcess worker;
  EXPECT_TRUE(worker.createOutputFile(log));
  EXPECT_TRUE(worker.start(true, arguments, workingDirectory));
  KVT::Feedback tree;
  const auto take = [&] {
    while (engine.isOpen() && engine.receive(tree)) {
      result.messages.push_back(tree);
      if (onMessage) onMessage(tree, worker);
    }
  };
  for (;;) {
    // Often, so that a test that acts on a message acts while the worker is still where it sent it.
    const auto ended = worker.waitFor(std::chrono::milliseconds(2));
    take();
    if (ended) {
      result.exitCode = *ended;
      break;
    }
  }
  take();
  if (engine.isOpen()) {
    engine.close();
    KVT::FeedbackQueue::remove(channel);
  }
  result.log = readContainer(log, "txt");
  return result;
}

}  // namespace lvx::testing
