/*
 * Sends the process one stop signal after another, by process and by thread, and checks that the
 * callback gets them in order and off the main thread. The callback runs on a detached thread, so
 * it leaves its results in globals under a mutex, which the test polls.
 */
#include "core/signal_watch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex seenMutex;
std::vector<int> seen;
bool onMainThread = false;
pthread_t mainThread;

// Returns a copy once `count` signals have come or the limit has passed, so a lost signal shows as
// a short list and not as a hang.
std::vector<int> seenWithin(std::size_t count, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(seenMutex);
      if (seen.size() >= count || std::chrono::steady_clock::now() > end) return seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A thread started before the watch, as a library's pool is: it does not block the signals.
TEST(WatchStopSignals, EverySignalReachesTheWatchingThreadAndNoOther) {
  mainThread = pthread_self();
  // This thread must still be running when SIGTERM is aimed at it below.
  std::thread early([] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  const pthread_t earlyHandle = early.native_handle();
  ASSERT_TRUE(KVT::watchStopSignals(
      [](int signal) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(signal);
        onMainThread = onMainThread || pthread_equal(pthread_self(), mainThread);
      },
      true));
  ::kill(::getpid(), SIGHUP);
  // Waiting before the next signal is sent fixes the order that the last comparison relies on.
  EXPECT_EQ(seenWithin(1, std::chrono::seconds(10)).size(), 1u);
  ::pthread_kill(earlyHandle, SIGTERM);  // taken by that thread, handed on
  EXPECT_EQ(seenWithin(2, std::chrono::seconds(10)).size(), 2u);
  ::kill(::getpid(), SIGINT);
  EXPECT_EQ(seenWithin(3, std::chrono::seconds(10)), (std::vector<int>{SIGHUP, SIGTERM, SIGINT}));
  EXPECT_FALSE(onMainThread);
  sigset_t blocked;
  // With a null set the call changes nothing and only reports the current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_TRUE(sigismember(&blocked, SIGTERM)) << "the calling thread blocks them";
  early.join();
}

}  // namespace
