#pragma once

#include <fstream>
#include <ostream>

namespace KVT {

// While it lives, the stream writes into a file stream that is never opened, so its output is
// discarded; the destructor gives the stream its buffer back and clears its error state.
class StreamRedirect {
 public:
  explicit StreamRedirect(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf()) {
    stream_.rdbuf(sink_.rdbuf());
  }
  ~StreamRedirect() { stream_.rdbuf(saved_); }
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;

 private:
  std::ostream& stream_;
  std::streambuf* saved_;
  std::ofstream sink_;
};

}  // namespace KVT
