/*
 * Workers sleep on taskReady_ until schedule queues a task, run it outside the lock and report on
 * taskDone_; mutex_ guards the queue, pending_ and stopping_.
 */
#include "reconstruction/core/thread_pool.h"

#include <algorithm>

namespace lvx::reconstruction {

ThreadPool::ThreadPool(int threads) {
  const int count = std::max(threads, 1);
  threads_.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  waitUntilAtMost(0);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  taskReady_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadPool::schedule(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push(std::move(task));
    ++pending_;
  }
  taskReady_.notify_one();
}

// A running task still counts, so a task that calls this with 0 waits for itself forever.
void ThreadPool::waitUntilAtMost(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  taskDone_.wait(lock, [&] { return pending_ <= count; });
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      taskReady_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Empty after the wait means stopping_ is set; queued tasks are still run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop();
    }
    // A task must not throw: an exception leaving the thread function terminates the process.
    task();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --pending_;
    }
    // Waiters may have different limits, so all of them recheck.
    taskDone_.notify_all();
  }
}

}  // namespace lvx::reconstruction
