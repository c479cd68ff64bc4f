#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>

namespace KVT {

// Fixed-size values (integers and floating-point numbers of 1, 2, 4 or 8 bytes) as the suite's
// binary files hold them: least significant byte first, whatever the host.

namespace detail {
template <class T>
using UnsignedOfSizeOf = std::conditional_t<
    sizeof(T) == 1, std::uint8_t,
    std::conditional_t<sizeof(T) == 2, std::uint16_t,
                       std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
}  // namespace detail

// Stores `value` in bytes[0 .. sizeof(T)).
template <class T>
void encodeLittleEndian(T value, unsigned char* bytes) {
  static_assert(sizeof(T) == sizeof(detail::UnsignedOfSizeOf<T>), "1, 2, 4 or 8 bytes only");
  // Through an unsigned integer of the same size, so that the shifts below pick bytes by weight.
  detail::UnsignedOfSizeOf<T> bits;
  std::memcpy(&bits, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<unsigned char>(std::uint64_t{bits} >> (8 * i));
}

// The value stored in bytes[0 .. sizeof(T)).
template <class T>
T decodeLittleEndian(const unsigned char* bytes) {
  static_assert(sizeof(T) == sizeof(detail::UnsignedOfSizeOf<T>), "1, 2, 4 or 8 bytes only");
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= std::uint64_t{bytes[i]} << (8 * i);
  const auto narrowed = static_cast<detail::UnsignedOfSizeOf<T>>(bits);
  T value;
  std::memcpy(&value, &narrowed, sizeof(T));
  return value;
}

template <class T>
void writeLittleEndian(std::ostream& out, T value) {
  unsigned char bytes[sizeof(T)];
  encodeLittleEndian(value, bytes);
  out.write(reinterpret_cast<const char*>(bytes), sizeof(T));
}

// False, `value` unchanged, when the stream ends before all bytes of the value.
template <class T>
bool readLittleEndian(std::istream& in, T& value) {
  unsigned char bytes[sizeof(T)];
  in.read(reinterpret_cast<char*>(bytes), sizeof(T));
  if (in.gcount() != static_cast<std::streamsize>(sizeof(T))) return false;
  value = decodeLittleEndian<T>(bytes);
  return true;
}

}  // namespace KVT
