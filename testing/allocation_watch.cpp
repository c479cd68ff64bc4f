/*
 * Replaces the global operator new and delete with malloc and free, and records the largest
 * request while at least one AllocationWatch lives. The two atomics are shared by the whole
 * process, so allocations on every thread count.
 */
#include "testing/allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> watches{0};
std::atomic<std::size_t> largestSize{0};

void* allocate(std::size_t size) {
  if (watches.load(std::memory_order_relaxed) > 0) {
    std::size_t largest = largestSize.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends once another thread has stored a
    // bigger size.
    while (size > largest && !largestSize.compare_exchange_weak(largest, size)) {
    }
  }
  // malloc(0) may return null, which would look like a failure.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace lvx::testing {

AllocationWatch::AllocationWatch() {
  // Also restarts the figure of a watch that is already alive.
  largestSize = 0;
  ++watches;
}

AllocationWatch::~AllocationWatch() { --watches; }

std::size_t AllocationWatch::largest() const { return largestSize.load(); }

}  // namespace lvx::testing
