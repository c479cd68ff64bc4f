/*
 * Puts a cipher between a stream and its user: CryptContext writes or checks the clear header and
 * makes the cipher, and CryptFilter passes the payload through it one buffer at a time. The two
 * stream classes must finish the header before they build the filter, because the filter takes its
 * buffer size from the version in the context. Filter and stream share that context, and once it
 * is marked failed the filter moves no more bytes. The cipher works in place and in stream order,
 * so each payload byte has to pass through it exactly once.
 */
#include "core/crypt_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>

#include "core/cipher_settings.h"
#include "core/little_endian.h"

namespace KVT {

namespace {

// Four characters without a terminating zero, so they are compared by length and not as a C
// string.
constexpr char kMagic[4] = {'K', 'V', 'T', 'F'};
constexpr std::size_t kBlockSize = 1024;

bool knownVersion(std::int32_t version) { return version >= 1 && version <= 9; }

// Only 0 (version 1) or 16 (all versions) are ever written; anything else cannot be keyed.
bool acceptedIVLength(std::int32_t version, std::int32_t length) {
  // Version 1 does not encipher, but a header of it that carries a 16 byte IV is accepted, and the
  // IV is read past.
  if (version == 1) return length == 0 || length == std::int32_t(kCipherIVLength);
  return length == std::int32_t(kCipherIVLength);
}

// Expects a version that knownVersion() accepts: any number above 7 would get the second cipher
// here.
std::unique_ptr<Crypter> makeCrypter(std::int32_t version, const ByteVector& iv) {
  if (version == 1) return std::make_unique<PlainCrypter>();
  if (version <= 7) return std::make_unique<CryptoPPCrypterV1>(cipherKeyMaterial(version), iv);
  return std::make_unique<CryptoPPCrypterV2>(cipherKeyMaterial(version), iv);
}

// Also called after a failed header, where an unknown version gets the block size. The filter can
// then be built as usual and usable() keeps it idle.
std::size_t bufferSizeOf(std::int32_t version) {
  return (version == 5 || version == 7 || version == 9) ? 1 : kBlockSize;
}

void failUEM(CryptContext& context) {
  std::cerr << "UEM error" << std::endl;
  context.failed = true;
  context.crypter.reset();
}

}  // namespace

void CryptContext::initForWriting(std::ostream& underlying, std::int32_t cipherVersion) {
  iv.clear();
  crypter.reset();
  failed = false;
  version = cipherVersion;

  // Magic and version go out before the version is checked, so an unknown version leaves these 8
  // bytes in the stream.
  underlying.write(kMagic, 4);
  writeLittleEndian<std::int32_t>(underlying, cipherVersion);
  if (!knownVersion(cipherVersion)) {
    failUEM(*this);
    return;
  }
  // Version 1 falls through both conditions and keeps the empty IV, which is written as length 0.
  if (cipherVersion >= 2 && cipherVersion <= 7) iv = randomIV();
  if (cipherVersion >= 8) iv = secureRandomIV();
  crypter = makeCrypter(cipherVersion, iv);

  writeLittleEndian(underlying, static_cast<std::int32_t>(iv.size()));
  if (!iv.empty()) underlying.write(reinterpret_cast<const char*>(iv.data()), iv.size());
  // Flushed so that a full disk shows in the check below, before any payload is accepted.
  underlying.flush();
  // A header the underlying stream did not take would make the file unreadable.
  if (!underlying) {
    failed = true;
    crypter.reset();
  }
}

void CryptContext::initForReading(std::istream& underlying) {
  iv.clear();
  crypter.reset();
  failed = false;
  version = 0;

  char magic[4];
  underlying.read(magic, 4);
  // The count is tested first, because after a short read part of `magic` is unset.
  if (underlying.gcount() != 4 || std::memcmp(magic, kMagic, 4) != 0) {
    std::cerr << "Not an KVT file" << std::endl;
    failed = true;
    return;
  }
  // 0 is no known version, so a header that ends here fails in the check below.
  if (!readLittleEndian(underlying, version)) version = 0;
  // No version accepts -1, and the conditions below run in order: the length is read only after
  // the version is known.
  std::int32_t ivLength = -1;
  if (!knownVersion(version) || !readLittleEndian(underlying, ivLength) ||
      !acceptedIVLength(version, ivLength)) {
    failUEM(*this);
    return;
  }
  // The length is at most 16 here, so nothing is allocated in proportion to the claim.
  iv.resize(static_cast<std::size_t>(ivLength));
  if (ivLength > 0) {
    underlying.read(reinterpret_cast<char*>(iv.data()), ivLength);
    if (underlying.gcount() != ivLength) {
      iv.clear();
      failUEM(*this);
      return;
    }
  }
  crypter = makeCrypter(version, iv);
}

CryptFilter<char>::CryptFilter(std::streambuf* underlying, CryptContext& context)
    : underlying_(underlying),
      input_(bufferSizeOf(context.version)),
      output_(bufferSizeOf(context.version)),
      context_(context),
      bufferSize_(bufferSizeOf(context.version)) {
  // The empty get area makes the first read call underflow().
  setg(input_.data(), input_.data(), input_.data());
  // One byte stays free so that overflow can always append its character.
  setp(output_.data(), output_.data() + bufferSize_ - 1);
}

// Enciphers and hands on the bytes still pending. The context and the underlying buffer must
// therefore still exist at this point.
CryptFilter<char>::~CryptFilter() { overflow(traits_type::eof()); }

bool CryptFilter<char>::usable() const {
  return !context_.failed && context_.crypter && underlying_ != nullptr;
}

// Called with a character when the put area is full, or with eof to hand on what is pending. With
// a buffer of 1 the put area has no room at all, so each character comes straight here.
CryptFilter<char>::int_type CryptFilter<char>::overflow(int_type c) {
  if (!usable()) return traits_type::eof();
  const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
  std::size_t count = static_cast<std::size_t>(pptr() - pbase());
  if (!isEof) output_[count++] = traits_type::to_char_type(c);
  // Emptied before the bytes are handed on, so that a failed write does not get them enciphered a
  // second time by a later flush or the destructor.
  setp(output_.data(), output_.data() + bufferSize_ - 1);
  if (count > 0) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(output_.data());
    context_.crypter->encrypt(bytes, bytes, count);
    const std::streamsize handed = underlying_->sputn(output_.data(), std::streamsize(count));
    // Part of the block may have been taken. The eof makes the stream set badbit.
    if (handed != std::streamsize(count)) return traits_type::eof();
    if (bufferSize_ == 1) underlying_->pubsync();
  }
  // For a flush `c` is eof itself, so returning it would report failure, and sync() would give -1.
  return isEof ? traits_type::to_int_type(0) : c;
}

CryptFilter<char>::int_type CryptFilter<char>::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!usable()) return traits_type::eof();
  // May give less than a full buffer at the end of the data. Only the `got` bytes are deciphered
  // and offered to the reader.
  const std::streamsize got = underlying_->sgetn(input_.data(), std::streamsize(bufferSize_));
  if (got <= 0) return traits_type::eof();
  auto* bytes = reinterpret_cast<std::uint8_t*>(input_.data());
  context_.crypter->decrypt(bytes, bytes, static_cast<std::size_t>(got));
  setg(input_.data(), input_.data(), input_.data() + got);
  // The conversion turns byte 0xFF into 255. A plain signed char would give -1, the same as eof,
  // and end the stream early.
  return traits_type::to_int_type(input_[0]);
}

int CryptFilter<char>::sync() {
  return traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof()) ? -1 : 0;
}

namespace {

// Lets the constructor below complete the header inside its initializer list, before `filter_`
// reads the version.
CryptContext writingContext(std::ostream& underlying, std::int32_t version) {
  CryptContext context;
  context.initForWriting(underlying, version);
  return context;
}

CryptContext readingContext(std::istream& underlying) {
  CryptContext context;
  context.initForReading(underlying);
  return context;
}

}  // namespace

// The base starts without a buffer because `filter_` does not exist yet. `context_` is declared
// before `filter_`, so it is built first and destroyed last, and the filter's destructor still
// finds its cipher.
CryptedOstream::CryptedOstream(std::ostream& underlying, std::int32_t cipherVersion)
    : std::ostream(nullptr),
      context_(writingContext(underlying, cipherVersion)),
      filter_(underlying.rdbuf(), context_) {
  rdbuf(&filter_);
  // Must come after rdbuf(), which clears the stream state.
  if (context_.failed) setstate(std::ios::failbit);
}

CryptedOstream::~CryptedOstream() = default;

CryptedIstream::CryptedIstream(std::istream& underlying)
    : std::istream(nullptr),
      context_(readingContext(underlying)),
      filter_(underlying.rdbuf(), context_) {
  rdbuf(&filter_);
  if (context_.failed) setstate(std::ios::failbit);
}

CryptedIstream::~CryptedIstream() = default;

void skipBytes(std::istream& stream, std::int64_t n) {
  if (n <= 0) return;
  std::array<char, kBlockSize> scratch;
  while (n > 0) {
    const std::int64_t chunk = std::min<std::int64_t>(n, std::int64_t(kBlockSize));
    stream.read(scratch.data(), chunk);
    // Counts down by the size asked for, not by what arrived. A stream that ends early shows only
    // in its own state.
    n -= chunk;
  }
}

}  // namespace KVT
