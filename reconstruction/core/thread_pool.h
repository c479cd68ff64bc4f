#pragma once

// A fixed set of worker threads taking tasks from one first-in first-out queue. The scheduling
// thread may wait until few enough tasks are left; destruction waits for every task and then
// stops the threads. Shared by the worker's tools.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace lvx::reconstruction {

class ThreadPool {
 public:
  // At least one thread.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void schedule(std::function<void()> task);
  // Returns once at most `count` tasks are queued or running.
  void waitUntilAtMost(std::size_t count);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable taskReady_;
  std::condition_variable taskDone_;
  std::queue<std::function<void()>> tasks_;
  std::size_t pending_ = 0;  // queued or running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lvx::reconstruction
