#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace KVT {

// The information header at the start of a container's deciphered payload: a small XML document
// naming the writing library's version, the time of writing (UTC, YYYYMMDDTHHMMSS) and the kind
// of payload that follows it directly ("xml", "txt", "ply", ...).
struct KVTInfo {
  std::optional<std::string> LVXVersion;
  std::optional<std::string> CreationTime;
  std::optional<std::string> FileType;
  // A check of the payload for writers that hold it whole before writing: its length in bytes
  // (decimal) and its CRC-32 (8 lower-case hexadecimal digits). Readers that do not know the
  // fields ignore them.
  std::optional<std::string> PayloadSize;
  std::optional<std::string> PayloadCRC32;

  void setFileType(const std::string& type) { FileType = type; }
  // Sets LVXVersion (the library's version text) and CreationTime (now), as every writer does.
  void fillStandardFields();
  // Writes the header, declaration line first, no indentation, nothing after "</KVTInfo>".
  void write(std::ostream& stream) const;
  // Reads the header up to and including "</KVTInfo>", leaving the stream at the first payload
  // byte. Prints "Cannot find file header", "Malformed file header" or "Bad file version" and
  // returns false (the fields unchanged) when the header cannot be used.
  bool read(std::istream& stream);
};

// Longest header read before a file is refused with "Cannot find file header".
constexpr std::size_t kMaxKVTInfoLength = 64 * 1024;

}  // namespace KVT
