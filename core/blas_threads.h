#pragma once

namespace KVT {

// Runs the BLAS of the process (OpenBLAS when it is the one loaded) on a given number of threads
// while it lives, and restores the previous count afterwards. Small, latency-bound BLAS calls in a
// loop (an Arnoldi iteration, solvers inside an OpenMP loop) run many times slower on a team of
// BLAS threads than on one. The count is process-wide: other threads calling BLAS meanwhile use it
// too. Without OpenBLAS it does nothing.
class ScopedBlasThreads {
 public:
  explicit ScopedBlasThreads(int threads);
  ~ScopedBlasThreads();
  ScopedBlasThreads(const ScopedBlasThreads&) = delete;
  ScopedBlasThreads& operator=(const ScopedBlasThreads&) = delete;

 private:
  int previous_ = 0;  // 0: nothing to restore
};

// The current BLAS thread count; 0 when the loaded BLAS does not say.
int blasThreadCount();

// Keeps the BLAS of the process to one thread for good: its own thread pool only spins on the
// small matrices of the AT code (several times slower, worse inside the tools' parallel loops),
// which bring their own threads. Safe to call any number of times, from any thread.
void useSingleThreadedBlas();

}  // namespace KVT
