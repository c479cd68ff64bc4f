/*
 * Checks the byte order of stored values against byte lists written out by hand, so that an
 * encoder and decoder sharing the same mistake could not pass. One template runs each value
 * through the array functions and then, except for NaN, through the stream functions. A second
 * test covers streams that end inside a value.
 */
#include "core/little_endian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes `value`, compares with the bytes a file holds, decodes them back, and does the same
// through a stream.
template <class T>
void expectCoding(T value, const Bytes& bytes) {
  // The unary plus promotes the one-byte types to int, so they are printed as numbers and not as
  // characters.
  SCOPED_TRACE(testing::Message() << "size " << sizeof(T) << " value " << +value);
  ASSERT_EQ(bytes.size(), sizeof(T));
  Bytes encoded(sizeof(T));
  KVT::encodeLittleEndian(value, encoded.data());
  EXPECT_EQ(encoded, bytes);
  const T decoded = KVT::decodeLittleEndian<T>(bytes.data());
  if constexpr (std::is_floating_point_v<T>) {
    // NaN is unequal even to itself, so the comparison below would fail for it; its encoded bytes
    // have already been checked above.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(decoded));
      return;
    }
    // -0.0 == 0.0 holds, so a lost sign would slip past the equality test alone.
    EXPECT_EQ(std::signbit(decoded), std::signbit(value));
  }
  EXPECT_EQ(decoded, value);

  std::ostringstream out;
  KVT::writeLittleEndian(out, value);
  EXPECT_EQ(out.str(), std::string(bytes.begin(), bytes.end()));
  // The extra text shows that the read takes exactly sizeof(T) bytes: the next character must be
  // the 't'.
  std::istringstream in(out.str() + "tail");
  T read{};
  ASSERT_TRUE(KVT::readLittleEndian(in, read));
  Bytes reencoded(sizeof(T));
  KVT::encodeLittleEndian(read, reencoded.data());
  EXPECT_EQ(reencoded, bytes);
  EXPECT_EQ(in.get(), 't');
}

TEST(LittleEndian, EveryWidthAndSignHasTheFileByteOrder) {
  expectCoding<std::int8_t>(-1, {0xFF});
  expectCoding<std::int8_t>(-128, {0x80});
  expectCoding<std::uint8_t>(200, {0xC8});
  expectCoding<char>('A', {0x41});

  expectCoding<std::int16_t>(-2, {0xFE, 0xFF});
  expectCoding<std::int16_t>(std::numeric_limits<std::int16_t>::min(), {0x00, 0x80});
  expectCoding<std::uint16_t>(0x1234, {0x34, 0x12});
  expectCoding<std::uint16_t>(0xFFFF, {0xFF, 0xFF});

  expectCoding<std::int32_t>(8, {0x08, 0x00, 0x00, 0x00});
  expectCoding<std::int32_t>(-1, {0xFF, 0xFF, 0xFF, 0xFF});
  expectCoding<std::int32_t>(std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x00, 0x80});
  // 123456789 is 0x075BCD15; its two's complement is 0xF8A432EB, stored from EB up to F8.
  expectCoding<std::int32_t>(-123456789, {0xEB, 0x32, 0xA4, 0xF8});
  expectCoding<std::uint32_t>(0xDEADBEEF, {0xEF, 0xBE, 0xAD, 0xDE});

  expectCoding<std::int64_t>(-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  expectCoding<std::int64_t>(std::numeric_limits<std::int64_t>::min(),
                             {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
  expectCoding<std::uint64_t>(0x0102030405060708ull,
                              {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01});
  expectCoding<std::uint64_t>(0xFF00000000000001ull,
                              {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF});

  expectCoding<float>(1.0f, {0x00, 0x00, 0x80, 0x3F});
  // -2.5 is -1.25 times 2, which gives the bits 0xC0200000.
  expectCoding<float>(-2.5f, {0x00, 0x00, 0x20, 0xC0});
  expectCoding<double>(1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F});
  expectCoding<double>(-0.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80});
  expectCoding<double>(std::numeric_limits<double>::quiet_NaN(),
                       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F});
  // The smallest positive double has just its lowest bit set, so the first byte alone is non-zero.
  expectCoding<double>(std::numeric_limits<double>::denorm_min(),
                       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

TEST(LittleEndian, AStreamThatEndsEarlyLeavesTheValueAlone) {
  // Runs from an empty stream to 7 bytes, one short of the 8 needed.
  for (std::size_t available = 0; available < 8; ++available) {
    SCOPED_TRACE(available);
    std::istringstream in(std::string(available, '\x11'));
    std::int64_t value = 42;
    EXPECT_FALSE(KVT::readLittleEndian(in, value));
    EXPECT_EQ(value, 42);
  }
  // The two 16-bit reads take four of the six bytes, leaving two where the 32-bit read needs four.
  // That read fails and `c` keeps its 7.
  std::istringstream in(std::string("\x01\x02\x03\x04\x05\x06", 6));
  std::uint16_t a = 0, b = 0;
  std::uint32_t c = 7;
  EXPECT_TRUE(KVT::readLittleEndian(in, a));
  EXPECT_TRUE(KVT::readLittleEndian(in, b));
  EXPECT_FALSE(KVT::readLittleEndian(in, c));
  // Bytes 01 02 read as 0x0201, the second byte being the more significant one.
  EXPECT_EQ(a, 0x0201);
  EXPECT_EQ(b, 0x0403);
  EXPECT_EQ(c, 7u);
}

}  // namespace
