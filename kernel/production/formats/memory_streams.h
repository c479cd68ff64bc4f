#pragma once

// Standard streams over bytes in memory, without the copies of the string streams: model payloads
// are held whole while their check is computed or verified.

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

namespace KVT {

// Reads bytes that the caller keeps alive; seekable.
class MemoryIstream : public std::istream {
 public:
  MemoryIstream(const char* data, std::size_t size);

 private:
  class Buffer : public std::streambuf {
   public:
    Buffer(const char* data, std::size_t size);

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  };
  Buffer buffer_;
};

// Writes into a string that grows as needed; seekable, so the library's bracketed streams can go
// back to patch block sizes.
class StringOstream : public std::ostream {
 public:
  StringOstream();

  const char* data() const { return buffer_.data(); }
  std::size_t size() const { return buffer_.size(); }

 private:
  class Buffer : public std::streambuf {
   public:
    const char* data() const { return bytes_.data(); }
    std::size_t size() const;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

   private:
    void reserveFor(std::size_t end);
    // Puts the write position at an offset (pbump alone takes only an int).
    void moveTo(std::size_t offset);
    std::string bytes_;
    std::size_t high_ = 0;  // bytes written so far, past seeks back
  };
  Buffer buffer_;
};

}  // namespace KVT
