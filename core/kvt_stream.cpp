/*
 * Puts the information header between the enciphered stream of the base classes and the caller's
 * payload. Both constructors pass the header through the stream being built, so the caller's next
 * write or read is payload. Failures end up in the stream state, which the other functions test
 * before going on.
 */
#include "core/kvt_stream.h"

#include <iostream>

namespace KVT {

KVTOstream::KVTOstream(std::ostream& underlying, const KVTInfo& info, std::int32_t cipherVersion)
    : CryptedOstream(underlying, cipherVersion) {
  if (fail()) return;
  // A copy, so the caller's record keeps its own version and time.
  KVTInfo header = info;
  header.fillStandardFields();
  header.write(*this);
}

KVTIstream::KVTIstream(std::istream& underlying, KVTInfo& info, const std::string& expectedType)
    : CryptedIstream(underlying) {
  if (fail() || !info.read(*this)) {
    setstate(std::ios::failbit);
    return;
  }
  if (!expectedType.empty() && (!info.FileType || *info.FileType != expectedType)) {
    std::cerr << "Bad internal file type" << std::endl;
    setstate(std::ios::failbit);
  }
}

bool KVTIstream::readAll(std::vector<char>& bytes) {
  bytes.clear();
  if (fail()) return false;
  constexpr std::size_t kChunk = 64 * 1024;
  // Through the stream, so that a read error of the file marks it bad instead of throwing.
  for (;;) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kChunk);
    read(bytes.data() + at, std::streamsize(kChunk));
    const std::streamsize got = gcount();
    bytes.resize(at + std::size_t(got > 0 ? got : 0));
    // A payload of exactly 65536 bytes takes a second round, which gets 0 bytes and ends here.
    if (got < std::streamsize(kChunk)) break;
  }
  if (bad()) {
    bytes.clear();
    return false;
  }
  // The short last read set failbit too; keeping eofbit alone lets fail() stay false after a
  // complete read.
  clear(std::ios::eofbit);
  return true;
}

std::optional<KVTInfo> readKVTInfo(std::istream& stream, std::int32_t* cipherVersion) {
  KVTInfo info;
  KVTIstream container(stream, info, "");
  if (container.fail()) return std::nullopt;
  if (cipherVersion) *cipherVersion = container.context().version;
  return info;
}

}  // namespace KVT
