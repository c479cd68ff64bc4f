#pragma once

// Kernel log lines and save requests, captured while the object lives, for the tests of the
// reconstruction model.

#include <string>
#include <vector>

#include "jobs/kernel_callbacks.h"

namespace lvx::testing {

class ScopedKernelLog {
 public:
  ScopedKernelLog() : saved_(MasterKernel::KernelCallbacks::instance()) {
    auto& callbacks = MasterKernel::KernelCallbacks::instance();
    callbacks.logFunction = [](std::uint32_t level, const char* text, void* user) {
      static_cast<ScopedKernelLog*>(user)->lines.push_back(std::to_string(level) + " " + text);
    };
    callbacks.logUser = this;
    callbacks.saveRequestFunction = [](void* user) {
      ++static_cast<ScopedKernelLog*>(user)->saveRequests;
      return true;
    };
    callbacks.saveRequestUser = this;
  }
  ~ScopedKernelLog() { MasterKernel::KernelCallbacks::instance() = saved_; }
  ScopedKernelLog(const ScopedKernelLog&) = delete;
  ScopedKernelLog& operator=(const ScopedKernelLog&) = delete;

  // How many captured lines contain the text.
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
  }

  std::vector<std::string> lines;
  int saveRequests = 0;

 private:
  MasterKernel::KernelCallbacks saved_;
};

}  // namespace lvx::testing
