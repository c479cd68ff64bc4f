#pragma once

#include <sys/resource.h>

namespace lvx::testing {

// Sets the soft limit of a resource of this process (and of the processes it starts from now
// on) for the life of the object, then gives back the limits it had.
class ScopedResourceLimit {
 public:
  ScopedResourceLimit(int resource, rlim_t soft) : resource_(resource) {
    ::getrlimit(resource_, &old_);
    rlimit limited = old_;
    limited.rlim_cur = soft;
    ok_ = ::setrlimit(resource_, &limited) == 0;
  }
  ~ScopedResourceLimit() { ::setrlimit(resource_, &old_); }
  ScopedResourceLimit(const ScopedResourceLimit&) = delete;
  ScopedResourceLimit& operator=(const ScopedResourceLimit&) = delete;

  // False when the system refused the limit (above the hard limit).
  bool ok() const { return ok_; }

 private:
  int resource_;
  rlimit old_{};
  bool ok_ = false;
};

}  // namespace lvx::testing
