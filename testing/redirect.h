#pragma once

// Redirecting std::cout and std::cerr into buffers. Unlike capture() in testing/capture.h, the
// file descriptors are left alone: C stdio output and child processes still print as usual, and
// other threads keep their streams.

#include <iostream>
#include <ostream>
#include <sstream>
#include <string>

namespace lvx::testing {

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
