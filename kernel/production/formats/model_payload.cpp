/*
 * Computes and compares the length and CRC-32 that a container header carries for its payload, and
 * writes containers with both filled in. Both directions build the values with the same helpers,
 * because the comparison is made on text.
 */
#include "kernel/production/formats/model_payload.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>

#include "core/kvt_stream.h"

namespace KVT {

namespace {

std::uint32_t crc32Of(const char* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0L, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

// Always eight lower-case digits, padded with zeros: 0x1a2b becomes "00001a2b". The ninth
// character is the terminator.
std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

}  // namespace

void setPayloadCheck(KVTInfo& info, const char* data, std::size_t size) {
  info.PayloadSize = std::to_string(size);
  info.PayloadCRC32 = hex8(crc32Of(data, size));
}

PayloadCheck checkPayload(const KVTInfo& info, const std::vector<char>& payload) {
  if (!info.PayloadSize && !info.PayloadCRC32) return PayloadCheck::Absent;
  // One field without the other counts as damage: our writer always writes both.
  if (!info.PayloadSize || !info.PayloadCRC32) return PayloadCheck::Fails;
  // The length is compared first, which spares the CRC pass over a payload that was cut or
  // lengthened.
  if (*info.PayloadSize != std::to_string(payload.size())) return PayloadCheck::Fails;
  return *info.PayloadCRC32 == hex8(crc32Of(payload.data(), payload.size())) ? PayloadCheck::Matches
                                                                             : PayloadCheck::Fails;
}

bool writeCheckedContainer(std::ostream& out, const std::string& fileType, const char* data,
                           std::size_t size) {
  KVTInfo info;
  info.setFileType(fileType);
  setPayloadCheck(info, data, size);
  {
    // The check fields must be set before this, as the header is taken from info. The inner scope
    // destroys the container before the outer stream is flushed and tested.
    KVTOstream container(out, info);
    if (container.fail()) return false;
    container.write(data, static_cast<std::streamsize>(size));
    container.flush();
    if (container.fail()) return false;
  }
  out.flush();
  return !out.fail();
}

}  // namespace KVT
