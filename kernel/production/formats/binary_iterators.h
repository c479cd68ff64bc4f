#pragma once

// The scene-graph library's binary stream form, written and read by iterators of our own (the
// library keeps its own inside its native plug-in). The bytes are the library's: values in the
// host byte order, "long" as 4 bytes, strings as a 32-bit length and their bytes, and, when the
// stream asks for them, brackets holding the 32-bit size of the block they enclose.

#include <osgDB/StreamOperator>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace KVT {

// The two 32-bit words in front of every binary stream.
constexpr std::uint32_t kBinaryHeaderLow = 0x6C910EA1;
constexpr std::uint32_t kBinaryHeaderHigh = 0x1AFB4545;

// Writes to a stream; brackets seek back in it, so the stream must be seekable when the library
// asks for them (versions from 99 on).
class BinaryOutputIterator : public osgDB::OutputIterator {
 public:
  explicit BinaryOutputIterator(std::ostream* stream) { _out = stream; }

  bool isBinary() const override { return true; }
  void writeBool(bool b) override { put(static_cast<char>(b ? 1 : 0)); }
  void writeChar(char c) override { put(c); }
  void writeUChar(unsigned char c) override { put(c); }
  void writeShort(short s) override { put(s); }
  void writeUShort(unsigned short s) override { put(s); }
  void writeInt(int i) override { put(i); }
  void writeUInt(unsigned int i) override { put(i); }
  void writeLong(long l) override { put(static_cast<std::int32_t>(l)); }
  void writeULong(unsigned long l) override { put(static_cast<std::uint32_t>(l)); }
  void writeInt64(GLint64 ll) override { put(static_cast<std::int64_t>(ll)); }
  void writeUInt64(GLuint64 ull) override { put(static_cast<std::uint64_t>(ull)); }
  void writeFloat(float f) override { put(f); }
  void writeDouble(double d) override { put(d); }
  void writeString(const std::string& s) override;
  void writeStream(std::ostream& (*)(std::ostream&)) override {}
  void writeBase(std::ios_base& (*)(std::ios_base&)) override {}
  void writeGLenum(const osgDB::ObjectGLenum& value) override {
    put(static_cast<std::uint32_t>(value.get()));
  }
  void writeProperty(const osgDB::ObjectProperty& prop) override {
    if (prop._mapProperty) put(prop._value);
  }
  void writeMark(const osgDB::ObjectMark& mark) override;
  void writeCharArray(const char* s, unsigned int size) override {
    if (size > 0) _out->write(s, size);
  }
  void writeWrappedString(const std::string& str) override { writeString(str); }

 protected:
  // Every value goes out through here, in the host byte order.
  template <class T>
  void put(T value) {
    writeValue(reinterpret_cast<const char*>(&value), sizeof value);
  }
  virtual void writeValue(const char* bytes, std::size_t size) { _out->write(bytes, size); }

 private:
  std::vector<std::streamoff> beginPositions_;
};

// Raised by MemoryInputIterator for a read past the end of its bytes.
class StreamEnd : public std::runtime_error {
 public:
  StreamEnd() : std::runtime_error("The scene stream ends before its scene") {}
};

// Raised while a stream read through MemoryInputIterator is read, for damage found before anything
// is made of it (bounded_reading.h): as at its end, the read stops there.
class StreamDamage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads bytes held in memory, in the host byte order or swapped. A read past the end (a string
// longer than what is left included, before anything is allocated) marks the iterator failed and
// raises StreamEnd: the library's serializers do not stop at a failed read (a list of objects cut
// short would hold nulls they go on to use), so the read is abandoned there and the caller turns
// the exception into an error result.
class MemoryInputIterator : public osgDB::InputIterator {
 public:
  MemoryInputIterator(const char* data, std::size_t size, bool byteSwap);

  bool isBinary() const override { return true; }
  void readBool(bool& b) override;
  void readChar(char& c) override { take(&c, 1); }
  void readSChar(signed char& c) override { take(&c, 1); }
  void readUChar(unsigned char& c) override { take(&c, 1); }
  void readShort(short& s) override { takeValue(s); }
  void readUShort(unsigned short& s) override { takeValue(s); }
  void readInt(int& i) override { takeValue(i); }
  void readUInt(unsigned int& i) override { takeValue(i); }
  void readLong(long& l) override;
  void readULong(unsigned long& l) override;
  void readFloat(float& f) override { takeValue(f); }
  void readDouble(double& d) override { takeValue(d); }
  void readString(std::string& s) override;
  void readStream(std::istream& (*)(std::istream&)) override {}
  void readBase(std::ios_base& (*)(std::ios_base&)) override {}
  void readGLenum(osgDB::ObjectGLenum& value) override;
  void readProperty(osgDB::ObjectProperty& prop) override;
  void readMark(osgDB::ObjectMark& mark) override;
  void readCharArray(char* s, unsigned int size) override { take(s, size); }
  void readWrappedString(std::string& str) override { readString(str); }
  void advanceToCurrentEndBracket() override;

  // Where the next read starts, and what is left from there.
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }
  const char* current() const { return data_ + position_; }
  // Moves past n bytes; false (and failed) when fewer are left.
  bool skip(std::size_t n);
  // The 32-bit unsigned value the next read would give, without reading it; empty when fewer
  // than four bytes are left.
  std::optional<std::uint32_t> peekUInt() const;

 private:
  // Copies n bytes out, or zeros and the failed mark when fewer are left.
  bool take(void* out, std::size_t n);
  template <class T>
  void takeValue(T& value) {
    if (take(&value, sizeof value) && _byteSwap) swapBytes(&value, sizeof value);
  }
  static void swapBytes(void* value, std::size_t size);

  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  std::vector<std::size_t> blockEnds_;
  // The base class reads the state of a standard stream after each value; ours never fails.
  std::istringstream state_;
};

}  // namespace KVT
