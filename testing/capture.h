#pragma once

// Capturing what code under test prints on the standard output and the error stream. Both are
// captured at the file level, so C stdio and library output count as well as std::cout.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace lvx::testing {

// What a call printed on both streams, and its answer when it gives one.
struct Printed {
  bool ok = false;  // stays false for a call that returns nothing
  std::string out;
  std::string err;
};

// Runs `call` with both streams captured. A call may return a bool (kept in `ok`) or nothing, in
// which case it can hold assertions of its own.
template <class Call>
Printed capture(Call&& call) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Printed p;
  if constexpr (std::is_void_v<std::invoke_result_t<Call&>>)
    call();
  else
    p.ok = call();
  p.out = ::testing::internal::GetCapturedStdout();
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

// Captures both streams from its construction until finish(), for a block of statements that
// hold assertions of their own.
class Quiet {
 public:
  Quiet() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  // Ends the capture when an assertion left the block before finish(), so that the next capture
  // can start.
  ~Quiet() {
    if (!finished_) finish();
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

  // Returns the error stream; the standard output is kept in `out`.
  std::string finish() {
    finished_ = true;
    out = ::testing::internal::GetCapturedStdout();
    return ::testing::internal::GetCapturedStderr();
  }

  std::string out;

 private:
  bool finished_ = false;
};

}  // namespace lvx::testing
