/*
 * Sets OpenBLAS to one thread, once per process however many threads call.
 */
#include "at/job/blas_threads.h"

#include <mutex>

extern "C" void openblas_set_num_threads(int threads);

namespace KVT {

void useSingleThreadedBlas() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace KVT
