#include "core/blas_threads.h"

#include <dlfcn.h>

#include <mutex>

namespace KVT {

namespace {

using SetThreads = void (*)(int);
using GetThreads = int (*)();

// OpenBLAS's entry points, looked up once among the libraries loaded in the process; null when
// the BLAS in use is another one.
struct OpenBlasControl {
  SetThreads set = nullptr;
  GetThreads get = nullptr;

  OpenBlasControl() {
    set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (!set || !get) set = nullptr, get = nullptr;
  }
};

const OpenBlasControl& control() {
  static const OpenBlasControl instance;
  return instance;
}

}  // namespace

ScopedBlasThreads::ScopedBlasThreads(int threads) {
  const OpenBlasControl& blas = control();
  if (!blas.set || threads < 1) return;
  previous_ = blas.get();
  if (previous_ != threads) blas.set(threads);
}

ScopedBlasThreads::~ScopedBlasThreads() {
  const OpenBlasControl& blas = control();
  if (previous_ > 0 && blas.get() != previous_) blas.set(previous_);
}

void useSingleThreadedBlas() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const SetThreads set = control().set) set(1);
  });
}

int blasThreadCount() {
  const OpenBlasControl& blas = control();
  return blas.get ? blas.get() : 0;
}

}  // namespace KVT
