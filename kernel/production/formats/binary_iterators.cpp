/*
 * Writes and reads the library's binary values, with blocks whose size stands at their start. Both
 * sides keep a stack of open blocks, so blocks may nest as long as begin and end marks pair up.
 * The writer leaves room for a size and fills it in at the end mark; the reader turns the size
 * into an end position, which lets it jump over the rest of a block. All reads check the bytes
 * left, and one that runs short moves to the end and throws.
 */
#include "kernel/production/formats/binary_iterators.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace KVT {

void BinaryOutputIterator::writeString(const std::string& s) {
  put(static_cast<std::int32_t>(s.size()));
  if (!s.empty()) _out->write(s.data(), static_cast<std::streamsize>(s.size()));
}

void BinaryOutputIterator::writeMark(const osgDB::ObjectMark& mark) {
  if (!_supportBinaryBrackets) return;
  if (mark._name == "{") {
    beginPositions_.push_back(_out->tellp());
    // Holds the place of the size until the end mark.
    put(std::int32_t{0});
  } else if (mark._name == "}" && !beginPositions_.empty()) {
    // The block's size, counted from its own size field, goes back into that field.
    const std::streamoff end = _out->tellp();
    const std::streamoff begin = beginPositions_.back();
    beginPositions_.pop_back();
    _out->seekp(begin);
    // The size includes its own four bytes: a block begun at 100 and ended at 120 stores 20.
    put(static_cast<std::int32_t>(end - begin));
    _out->seekp(end);
  }
}

MemoryInputIterator::MemoryInputIterator(const char* data, std::size_t size, bool byteSwap)
    : data_(data), size_(size) {
  // The base class works through this pointer, so it must point at a stream that lives as long as
  // the iterator.
  _in = &state_;
  setByteSwap(byteSwap ? 1 : 0);
}

bool MemoryInputIterator::take(void* out, std::size_t n) {
  if (n == 0) return true;
  if (_failed || n > remaining()) {
    // The output is cleared and the position moved to the end before throwing, so no caller sees
    // stale bytes and nothing is left to read afterwards.
    std::memset(out, 0, n);
    position_ = size_;
    _failed = true;
    throw StreamEnd();
  }
  std::memcpy(out, data_ + position_, n);
  position_ += n;
  return true;
}

bool MemoryInputIterator::skip(std::size_t n) {
  if (_failed || n > remaining()) {
    position_ = size_;
    _failed = true;
    throw StreamEnd();
  }
  position_ += n;
  return true;
}

std::optional<std::uint32_t> MemoryInputIterator::peekUInt() const {
  if (_failed || remaining() < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, current(), 4);
  if (_byteSwap) swapBytes(&value, 4);
  return value;
}

void MemoryInputIterator::swapBytes(void* value, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(value);
  std::reverse(bytes, bytes + size);
}

void MemoryInputIterator::readBool(bool& b) {
  char c = 0;
  take(&c, 1);
  b = c != 0;
}

void MemoryInputIterator::readLong(long& l) {
  // The stream holds four bytes whatever the size of the platform's long, so the value is read as
  // 32 bits and then widened.
  std::int32_t value = 0;
  takeValue(value);
  l = value;
}

void MemoryInputIterator::readULong(unsigned long& l) {
  std::uint32_t value = 0;
  takeValue(value);
  l = value;
}

void MemoryInputIterator::readString(std::string& s) {
  std::int32_t size = 0;
  takeValue(size);
  if (size < 0) {
    throwException("InputStream::readString() error, negative string size read.");
    // The library's call notes the error without throwing, so the return is what keeps the
    // negative size from being used.
    return;
  }
  if (static_cast<std::size_t>(size) > remaining()) {
    // Nothing that long is left: fail before allocating it.
    s.clear();
    skip(static_cast<std::size_t>(size));
    return;
  }
  s.assign(current(), static_cast<std::size_t>(size));
  position_ += static_cast<std::size_t>(size);
}

void MemoryInputIterator::readGLenum(osgDB::ObjectGLenum& value) {
  std::uint32_t e = 0;
  takeValue(e);
  value.set(e);
}

void MemoryInputIterator::readProperty(osgDB::ObjectProperty& prop) {
  int value = 0;
  // Other properties are mere names, which take no bytes in the binary form.
  if (prop._mapProperty) takeValue(value);
  prop.set(value);
}

void MemoryInputIterator::readMark(osgDB::ObjectMark& mark) {
  if (!_supportBinaryBrackets) return;
  if (mark._name == "{") {
    // Taken before the size is read, because the size counts its own field.
    const std::size_t begin = position_;
    std::int32_t size = 0;
    takeValue(size);
    // A block that would end outside the payload ends it.
    const bool fits = size >= 0 && static_cast<std::size_t>(size) <= size_ - begin;
    blockEnds_.push_back(fits ? begin + static_cast<std::size_t>(size) : size_);
  } else if (mark._name == "}" && !blockEnds_.empty()) {
    blockEnds_.pop_back();
  }
}

void MemoryInputIterator::advanceToCurrentEndBracket() {
  if (!_supportBinaryBrackets || blockEnds_.empty()) return;
  // Moves forward only: with a block ending at 120, a reader at 108 goes to 120 and one at 124
  // stays.
  position_ = std::max(position_, std::min(blockEnds_.back(), size_));
  // The block is closed here, so the next end mark pairs with the enclosing one.
  blockEnds_.pop_back();
}

}  // namespace KVT
