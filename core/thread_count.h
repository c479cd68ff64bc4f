#pragma once

// How many threads the tools use.

namespace KVT {

constexpr int kMaxToolThreads = 1024;

// Thread count a tool uses unless told otherwise: "LVX_MAX_THREADS" when it is set and not empty
// (its leading decimal digits, after blanks and a sign), else OpenMP's maximum (which a tool's
// "--omp" sets). Always within [1, kMaxToolThreads].
int getMaxThreads();

// A thread count given by the user, brought into [1, kMaxToolThreads].
int clampThreadCount(long long count);

// Runs the OpenMP parallel regions that the calling thread starts on a given number of threads
// (brought into [1, kMaxToolThreads]) while it lives, and gives back the count it found
// afterwards: a stage sets its own count and leaves the process's as it was. The count belongs
// to the calling thread; other threads keep theirs.
class ScopedOpenMPThreads {
 public:
  explicit ScopedOpenMPThreads(int threads);
  ~ScopedOpenMPThreads();
  ScopedOpenMPThreads(const ScopedOpenMPThreads&) = delete;
  ScopedOpenMPThreads& operator=(const ScopedOpenMPThreads&) = delete;

 private:
  int previous_;
};

}  // namespace KVT
