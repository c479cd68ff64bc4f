/*
 * Covers draining on destruction, first-in first-out order with a single worker, and waiting for a
 * partly emptied queue.
 */
#include "reconstruction/core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using lvx::reconstruction::ThreadPool;

TEST(ThreadPool, RunsEveryTaskBeforeItEnds) {
  std::atomic<int> done{0};
  {
    ThreadPool pool(4);
    for (int i = 0; i < 1000; ++i) pool.schedule([&] { ++done; });
  }
  EXPECT_EQ(done, 1000);
}

// The vector needs no lock: one worker does all the writing, and the pool's destructor joins it
// before the checks read.
TEST(ThreadPool, OneThreadTakesTasksInOrder) {
  std::vector<int> order;
  {
    ThreadPool pool(0);  // at least one thread
    for (int i = 0; i < 100; ++i) pool.schedule([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[std::size_t(i)], i);
}

// Two tasks spin and four stay queued until release is set, so pending stays at 6, above the limit
// of 3.
TEST(ThreadPool, WaitReturnsOnceFewTasksAreLeft) {
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  ThreadPool pool(2);
  for (int i = 0; i < 6; ++i)
    pool.schedule([&] {
      ++started;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    pool.waitUntilAtMost(3);
    waited = true;
  });
  // Gives the waiter time to return too early; a slow machine cannot make the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited) << "six tasks still pending";
  release = true;
  waiter.join();
  EXPECT_TRUE(waited);
  pool.waitUntilAtMost(0);
  EXPECT_EQ(started, 6);
}

}  // namespace
