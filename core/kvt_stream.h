#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/crypt_stream.h"
#include "core/kvt_info.h"

namespace KVT {

// Cipher version of every container the suite writes (the in-process tool logs use 9).
constexpr std::int32_t kContainerCipherVersion = 8;

// Writes a container: the clear header, then the enciphered information header (the given info
// with LVXVersion and CreationTime filled in), then whatever is written to the stream. Failbit is
// set when the headers could not be written. Destroy (or flush) it before closing the file.
class KVTOstream : public CryptedOstream {
 public:
  KVTOstream(std::ostream& underlying, const KVTInfo& info,
             std::int32_t cipherVersion = kContainerCipherVersion);
};

// Reads a container: both headers at construction, filling `info`; the stream then stands at the
// first payload byte. A non-empty `expectedType` must equal the FileType exactly, else "Bad
// internal file type" is printed. Failbit is set on any failure.
class KVTIstream : public CryptedIstream {
 public:
  KVTIstream(std::istream& underlying, KVTInfo& info, const std::string& expectedType);

  // Replaces `bytes` with all remaining payload bytes. False (and `bytes` empty) when the
  // container failed or the file could not be read.
  bool readAll(std::vector<char>& bytes);
};

// The information header of a container of any type, without reading its payload; empty when the
// stream is not a readable container. Stores the cipher version in `cipherVersion` when given.
std::optional<KVTInfo> readKVTInfo(std::istream& stream, std::int32_t* cipherVersion = nullptr);

}  // namespace KVT
