#pragma once

#include <omp.h>

#include <cstddef>
#include <exception>
#include <mutex>

namespace KVT {

// Runs body(i) for every i in [0, n) on the caller's OpenMP threads, handed out `chunk` at a
// time; a loop of a single chunk runs on the calling thread. An exception cannot leave a
// parallel region: the first one thrown is kept, the remaining iterations still run, and it is
// rethrown once the loop is over.
template <class Body>
void parallelFor(std::ptrdiff_t n, int chunk, Body&& body) {
  std::exception_ptr failure;
  std::mutex failureMutex;
#pragma omp parallel for schedule(dynamic, chunk) if (n > chunk)
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    try {
      body(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace KVT
