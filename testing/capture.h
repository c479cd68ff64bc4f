#pragma once

// Capturing what code under test prints on the standard output and the error stream, the one
// way tests do it. capture() and Quiet capture both streams at the file level, so C stdio and
// library output count as well as std::cout. RedirectedStream(s) only redirect std::cout and
// std::cerr, for tests whose child processes or other threads must keep their streams;
// WatchedStream sees every write to a stream without keeping it.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <ostream>
#include <sstream>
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

  // Returns the error stream; both streams are also kept in `out` and `err`.
  std::string finish() {
    finished_ = true;
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return err;
  }

  std::string out;
  std::string err;

 private:
  bool finished_ = false;
};

// Sends what is written to `stream` into a buffer while it lives, or until restore().
class RedirectedStream {
 public:
  explicit RedirectedStream(std::ostream& stream)
      : stream_(&stream), previous_(stream.rdbuf(buffer_.rdbuf())) {}
  ~RedirectedStream() { restore(); }
  RedirectedStream(const RedirectedStream&) = delete;
  RedirectedStream& operator=(const RedirectedStream&) = delete;

  void restore() {
    if (previous_) stream_->rdbuf(previous_);
    previous_ = nullptr;
  }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;  // before previous_, which the constructor points at it
  std::ostream* stream_;
  std::streambuf* previous_;
};

// Calls `seen`, on the writing thread, for every write to `stream` while it lives, and drops
// what is written: for tests that check what holds on the thread that prints.
class WatchedStream {
 public:
  WatchedStream(std::ostream& stream, std::function<void()> seen)
      : buffer_(std::move(seen)), stream_(stream), previous_(stream.rdbuf(&buffer_)) {}
  ~WatchedStream() { stream_.rdbuf(previous_); }
  WatchedStream(const WatchedStream&) = delete;
  WatchedStream& operator=(const WatchedStream&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::function<void()> seen) : seen_(std::move(seen)) {}

   protected:
    int_type overflow(int_type c) override {
      seen_();
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize count) override {
      seen_();
      return count;
    }

   private:
    std::function<void()> seen_;
  };
  Buffer buffer_;  // before previous_, which the constructor points at it
  std::ostream& stream_;
  std::streambuf* previous_;
};

// Both std::cout and std::cerr redirected, while it lives or until restore().
class RedirectedStreams {
 public:
  void restore() {
    out_.restore();
    err_.restore();
  }
  std::string out() const { return out_.text(); }
  std::string err() const { return err_.text(); }

 private:
  RedirectedStream out_{std::cout};
  RedirectedStream err_{std::cerr};
};

}  // namespace lvx::testing
