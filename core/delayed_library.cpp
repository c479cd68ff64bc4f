#include "core/delayed_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace {

[[noreturn]] void fail(const char* soname, const char* reason) {
  std::fprintf(stderr, "Fatal error: cannot use the shared library %s: %s\n", soname,
               reason ? reason : "unknown reason");
  std::fflush(stderr);
  _exit(127);
}

}  // namespace

extern "C" void* lvxResolveDelayed(LvxDelayedLibrary* library, LvxDelayedSlot* slot) {
  // No lock: the library's constructors may call back into its own trampolines while dlopen
  // runs them. Two threads that both load it only raise its reference count.
  void* handle = __atomic_load_n(&library->handle, __ATOMIC_ACQUIRE);
  if (!handle) {
    handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) fail(library->soname, dlerror());
    __atomic_store_n(&library->handle, handle, __ATOMIC_RELEASE);
  }
  dlerror();
  void* address = dlsym(handle, slot->name);
  if (!address) fail(library->soname, dlerror());
  __atomic_store_n(&slot->address, address, __ATOMIC_RELEASE);
  return address;
}
