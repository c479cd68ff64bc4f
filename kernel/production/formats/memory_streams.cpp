/*
 * Points the standard stream buffers straight at memory: the input side reads the caller's bytes
 * in place, the output side writes into a string used as a growing block. The string's length is
 * its capacity, not its content, so the content's end is the larger of high_ and the write
 * position. Code that moves the write position back must first record it in high_, or the bytes
 * beyond would be lost from size().
 */
#include "kernel/production/formats/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace KVT {

MemoryIstream::Buffer::Buffer(const char* data, std::size_t size) {
  // The cast only satisfies setg, which takes non-const pointers; nothing here writes through
  // them.
  char* begin = const_cast<char*>(data);
  setg(begin, begin, begin + size);
}

MemoryIstream::Buffer::pos_type MemoryIstream::Buffer::seekoff(off_type offset,
                                                               std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  off_type base = 0;
  if (direction == std::ios_base::cur) base = gptr() - eback();
  if (direction == std::ios_base::end) base = egptr() - eback();
  const off_type target = base + offset;
  // The end itself is a valid target. With 10 bytes, -4 from the end gives 6, while +1 from the
  // end gives 11 and is refused, leaving the position alone.
  if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + target, egptr());
  return pos_type(target);
}

MemoryIstream::Buffer::pos_type MemoryIstream::Buffer::seekpos(pos_type position,
                                                               std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

MemoryIstream::MemoryIstream(const char* data, std::size_t size)
    : std::istream(nullptr), buffer_(data, size) {
  // The base is built before buffer_ exists, hence with a null buffer, which sets badbit;
  // attaching the buffer here also clears that state.
  rdbuf(&buffer_);
}

std::size_t StringOstream::Buffer::size() const {
  return std::max(high_, static_cast<std::size_t>(pptr() - pbase()));
}

void StringOstream::Buffer::reserveFor(std::size_t end) {
  // Kept as an offset because the resize may move the bytes and leave the old pointers dangling.
  const std::size_t at = static_cast<std::size_t>(pptr() - pbase());
  high_ = std::max(high_, at);
  if (end <= bytes_.size()) return;
  // Doubling keeps many small writes cheap: the first byte reserves 4096, byte 4097 makes it 8192.
  bytes_.resize(std::max(end, std::max<std::size_t>(bytes_.size() * 2, 4096)));
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  moveTo(at);
}

void StringOstream::Buffer::moveTo(std::size_t offset) {
  // setp puts the write position back to the start, so the steps below count from 0.
  setp(bytes_.data(), bytes_.data() + bytes_.size());
  for (std::size_t left = offset; left > 0;) {
    const int step = static_cast<int>(std::min<std::size_t>(left, std::size_t{1} << 30));
    pbump(step);
    left -= static_cast<std::size_t>(step);
  }
}

StringOstream::Buffer::int_type StringOstream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  reserveFor(static_cast<std::size_t>(pptr() - pbase()) + 1);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StringOstream::Buffer::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  const std::size_t count = static_cast<std::size_t>(n);
  if (static_cast<std::size_t>(epptr() - pptr()) < count)
    reserveFor(static_cast<std::size_t>(pptr() - pbase()) + count);
  std::memcpy(pptr(), s, count);
  // Goes through moveTo because count may exceed what pbump's int can hold.
  moveTo(static_cast<std::size_t>(pptr() - pbase()) + count);
  return n;
}

StringOstream::Buffer::pos_type StringOstream::Buffer::seekoff(off_type offset,
                                                               std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
  if (!(which & std::ios_base::out)) return pos_type(off_type(-1));
  const off_type at = pptr() - pbase();
  high_ = std::max(high_, static_cast<std::size_t>(at));
  off_type base = 0;
  if (direction == std::ios_base::cur) base = at;
  if (direction == std::ios_base::end) base = static_cast<off_type>(high_);
  const off_type target = base + offset;
  // Seeking past the written end is refused, so no unwritten gap can enter the content.
  if (target < 0 || target > static_cast<off_type>(high_)) return pos_type(off_type(-1));
  moveTo(static_cast<std::size_t>(target));
  return pos_type(target);
}

StringOstream::Buffer::pos_type StringOstream::Buffer::seekpos(pos_type position,
                                                               std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

StringOstream::StringOstream() : std::ostream(nullptr) { rdbuf(&buffer_); }

}  // namespace KVT
