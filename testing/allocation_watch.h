#pragma once

// The largest single allocation made through operator new while a watch lives. Linking the
// library lvx_testing_allocations replaces the program's operator new and delete: only for tests
// that need the figure, since it hides new/delete mismatches from the sanitizers.

#include <cstddef>

namespace lvx::testing {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // The largest allocation since the watch began, in bytes.
  std::size_t largest() const;
};

}  // namespace lvx::testing
