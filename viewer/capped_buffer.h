#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace lvx::viewer {

// Collects at most `limit` bytes; one more makes the write fail, which stops a transfer writing
// into it.
class CappedBuffer : public std::streambuf {
 public:
  explicit CappedBuffer(std::size_t limit) : limit_(limit) {}
  const std::string& bytes() const { return bytes_; }
  bool overflowed() const { return overflowed_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (overflowed_ || bytes_.size() + std::size_t(count) > limit_) {
      overflowed_ = true;
      return 0;
    }
    bytes_.append(data, std::size_t(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t limit_;
  std::string bytes_;
  bool overflowed_ = false;
};

}  // namespace lvx::viewer
