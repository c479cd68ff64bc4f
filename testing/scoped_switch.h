#pragma once

#include <atomic>

namespace lvx::testing {

// Sets a process-wide switch (the plain-form flags and the like) for the life of the object, then
// gives it back the value it had, also when an assertion ends the test early.
class ScopedSwitch {
 public:
  explicit ScopedSwitch(std::atomic<bool>& flag, bool value = true)
      : flag_(flag), previous_(flag.exchange(value)) {}
  ~ScopedSwitch() { flag_ = previous_; }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

 private:
  std::atomic<bool>& flag_;
  bool previous_;
};

}  // namespace lvx::testing
