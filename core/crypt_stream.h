#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "core/crypter.h"

namespace KVT {

// The cipher state of one enciphered stream. An enciphered file starts with a clear header: the
// magic "KVTF", the cipher version and the IV length (signed 32-bit, little-endian), then the IV.
struct CryptContext {
  std::int32_t version = 0;
  ByteVector iv;
  std::unique_ptr<Crypter> crypter;
  bool failed = false;

  // Writes the clear header of a new stream of the given cipher version (1 to 9) and makes the
  // cipher. On failure prints "UEM error" and sets `failed`.
  void initForWriting(std::ostream& underlying, std::int32_t cipherVersion);
  // Reads and checks the clear header and makes the cipher. Prints "Not an KVT file" for a bad
  // magic and "UEM error" for a header it cannot key; either sets `failed`.
  void initForReading(std::istream& underlying);
};

template <class CharT>
class CryptFilter;

// Stream buffer that enciphers what is written through it and deciphers what is read, over the
// buffer of another stream. It cannot seek. Versions 5, 7 and 9 move one byte at a time (and
// flush the underlying buffer after each written byte); the others move blocks of 1024 bytes.
template <>
class CryptFilter<char> : public std::basic_streambuf<char> {
 public:
  CryptFilter(std::streambuf* underlying, CryptContext& context);
  ~CryptFilter() override;
  CryptFilter(const CryptFilter&) = delete;
  CryptFilter& operator=(const CryptFilter&) = delete;

 protected:
  int_type overflow(int_type c) override;
  int_type underflow() override;
  int sync() override;

 private:
  bool usable() const;

  std::streambuf* underlying_;
  std::vector<char> input_;
  std::vector<char> output_;
  CryptContext& context_;
  std::size_t bufferSize_;
};

// Output stream that writes the clear header at once, then enciphers everything written to it
// into the underlying stream. Its destructor writes the last pending bytes but neither flushes
// nor closes the underlying stream, which must outlive it. Failbit is set when the header failed.
class CryptedOstream : public std::ostream {
 public:
  CryptedOstream(std::ostream& underlying, std::int32_t cipherVersion);
  ~CryptedOstream() override;

  const CryptContext& context() const { return context_; }

 private:
  CryptContext context_;
  CryptFilter<char> filter_;
};

// Input stream that reads and checks the clear header, then deciphers the payload of the
// underlying stream. Failbit is set when the header failed.
class CryptedIstream : public std::istream {
 public:
  explicit CryptedIstream(std::istream& underlying);
  ~CryptedIstream() override;

  const CryptContext& context() const { return context_; }

 private:
  CryptContext context_;
  CryptFilter<char> filter_;
};

// Reads and discards n bytes (nothing when n <= 0), in reads of at most 1024 bytes.
void skipBytes(std::istream& stream, std::int64_t n);

}  // namespace KVT
