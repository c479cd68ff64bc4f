#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace lvx::testing {

// Sets (or with nullptr unsets) an environment variable for the life of the object, then gives
// it back the value it had, or unsets it again.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;  // a literal, or a string that outlives the object
  std::optional<std::string> old_;
};

}  // namespace lvx::testing
