/*
 * Turns lists of keypoints into the binary payload of a keypoint file and back. Saving checks the
 * extension and lets the container writer run writeKeypoints on its stream; loading checks the
 * extension, opens the container and hands its stream to readers that work on any stream. The
 * header has to be read first: its version fixes the record size, and its counts fix where the
 * group of each type starts and ends. Records pass through a byte buffer in blocks rather than one
 * by one.
 */
#include "at/features/keypoint_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>

#include "core/container_file.h"
#include "core/kvt_stream.h"
#include "core/little_endian.h"
#include "core/path_utils.h"

namespace KVT {
namespace {

constexpr char kKeypointFileType[] = "kpt";
// Records decoded per read, so that a file announcing more than it holds costs no more memory
// than it holds.
constexpr std::size_t kRecordsPerRead = 4096;

bool hasKeypointExtension(const std::filesystem::path& path) {
  if (lowerCaseExtension(path) == "bin") return true;
  std::cout << "Bad file extension" << std::endl;
  return false;
}

// Fills exactly 151 bytes: five floats (0 to 19), the descriptor (20 to 147) and the colour (148
// to 150). The type is not stored; a reader takes it from the group in which the record lies.
void encodeRecord(const Keypoint& keypoint, const KeypointColour& colour, unsigned char* bytes) {
  encodeLittleEndian(keypoint.x, bytes);
  encodeLittleEndian(keypoint.y, bytes + 4);
  encodeLittleEndian(keypoint.scale, bytes + 8);
  encodeLittleEndian(keypoint.orientation, bytes + 12);
  encodeLittleEndian(keypoint.strength, bytes + 16);
  std::memcpy(bytes + 20, keypoint.descriptor.data(), 128);
  bytes[148] = colour.r;
  bytes[149] = colour.g;
  bytes[150] = colour.b;
}

// Decodes one record of a payload of `version` into `keypoint` (and `colour` from version 2 on).
void decodeRecord(const unsigned char* bytes, std::int32_t version, Keypoint& keypoint,
                  KeypointColour& colour) {
  keypoint.x = decodeLittleEndian<float>(bytes);
  keypoint.y = decodeLittleEndian<float>(bytes + 4);
  keypoint.scale = decodeLittleEndian<float>(bytes + 8);
  keypoint.orientation = decodeLittleEndian<float>(bytes + 12);
  std::size_t at = 16;
  if (version == 0) {
    // The sign is dropped, so -0.75 is read as 0.75. The float64 puts the descriptor at byte 24
    // instead of 20, which makes these records 152 bytes long.
    keypoint.strength = static_cast<float>(std::fabs(decodeLittleEndian<double>(bytes + at)));
    at += 8;
  } else {
    keypoint.strength = decodeLittleEndian<float>(bytes + at);
    at += 4;
  }
  std::memcpy(keypoint.descriptor.data(), bytes + at, 128);
  at += 128;
  if (version >= 2) colour = {bytes[at], bytes[at + 1], bytes[at + 2]};
}

// Appends the `count` records of one group, read in blocks; false when the stream ends first.
bool readGroup(std::istream& in, std::int32_t version, std::int32_t count, unsigned char type,
               std::vector<Keypoint>& keypoints, std::vector<KeypointColour>& colours) {
  const std::size_t recordSize = keypointRecordSize(version);
  std::vector<unsigned char> block;
  std::size_t left = static_cast<std::size_t>(count);
  while (left > 0) {
    const std::size_t records = std::min(left, kRecordsPerRead);
    block.resize(records * recordSize);
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    // A short read means that the header announced more than the stream holds. Earlier blocks are
    // already in the lists by then; readKeypoints clears them.
    if (in.gcount() != static_cast<std::streamsize>(block.size())) return false;
    for (std::size_t i = 0; i < records; ++i) {
      Keypoint keypoint;
      KeypointColour colour;
      decodeRecord(block.data() + i * recordSize, version, keypoint, colour);
      keypoint.type = type;
      keypoints.push_back(keypoint);
      if (version >= 2) colours.push_back(colour);
    }
    left -= records;
  }
  return true;
}

}  // namespace

std::size_t keypointRecordSize(std::int32_t version) {
  if (version < 0) return 0;
  if (version == 0) return 152;
  if (version == 1) return 148;
  return 151;
}

bool writeKeypoints(const std::vector<Keypoint>& keypoints,
                    const std::vector<KeypointColour>& colours, std::int32_t width,
                    std::int32_t height, std::ostream& out) {
  if (width == 0) {
    std::cout << "Cannot save keypoints: zero width" << std::endl;
    return false;
  }
  // Every keypoint needs its own colour; a shorter list would be read past its end.
  if (!keypoints.empty() && colours.size() != keypoints.size()) {
    std::cout << "Cannot save keypoints: saving colors is now mandatory" << std::endl;
    return false;
  }
  std::int32_t counts[2] = {0, 0};
  // Types from 2 up are neither counted here nor written below, so the counts agree with the
  // records.
  for (const Keypoint& keypoint : keypoints)
    if (keypoint.type < 2) ++counts[keypoint.type];
  // The leading 0 marks a header with a version: readKeypointHeader takes any other first word as
  // the width of the legacy layout.
  for (const std::int32_t value : {0, kKeypointFileVersion, width, height, 2, counts[0], counts[1]})
    writeLittleEndian(out, value);
  std::vector<unsigned char> block;
  block.reserve(kRecordsPerRead * 151);
  // One pass over the list per type groups the records and keeps the list order within a type:
  // keypoints of types 1, 0, 1, 0, 0 are written in the order 1, 3, 4, 0, 2.
  for (unsigned char type = 0; type < 2; ++type) {
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
      if (keypoints[i].type != type) continue;
      block.resize(block.size() + 151);
      encodeRecord(keypoints[i], colours[i], block.data() + block.size() - 151);
      // The block grows by whole records and is emptied at 4096 of them, so it never outgrows the
      // reserved size.
      if (block.size() >= kRecordsPerRead * 151) {
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size()));
        block.clear();
      }
    }
  }
  out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(block.size()));
  // A stream failure stays set, so this one check covers the header and all blocks.
  return !out.fail();
}

bool saveKeypoints(const std::vector<Keypoint>& keypoints,
                   const std::vector<KeypointColour>& colours, std::int32_t width,
                   std::int32_t height, const std::filesystem::path& path) {
  if (!hasKeypointExtension(path)) return false;
  return writeContainerFile(path, kKeypointFileType, [&](std::ostream& out) {
           return writeKeypoints(keypoints, colours, width, height, out);
         }) == FileWrite::Done;
}

bool readKeypointHeader(std::int32_t& version, std::vector<std::int32_t>& counts,
                        std::int32_t& width, std::int32_t& height, std::istream& in) {
  counts.clear();
  std::int32_t a = 0, b = 0, types = 1;
  if (!readLittleEndian(in, a) || !readLittleEndian(in, b)) return false;
  // The first word tells the layouts apart: 0, 2, 640, 480, 2, 3, 2 is version 2 with a 640 x 480
  // image, while 800, 600, 2, 1, 2 is a legacy header with counts 1 and 2.
  if (a != 0) {
    // Legacy layout: the first word is the width.
    width = a;
    height = b;
    version = 1;
    if (!readLittleEndian(in, types)) return false;
  } else {
    version = b;
    if (!readLittleEndian(in, width) || !readLittleEndian(in, height)) return false;
    // Version 0 stores no number of types: `types` stays 1 and a single count follows.
    if (version != 0 && !readLittleEndian(in, types)) return false;
  }
  if (version < 0 || width < 0 || height < 0 || types < 1 || types > kMaxKeypointTypes)
    return false;
  for (std::int32_t t = 0; t < types; ++t) {
    std::int32_t count = 0;
    // A negative count would become a huge unsigned number in readGroup.
    if (!readLittleEndian(in, count) || count < 0) {
      counts.clear();
      return false;
    }
    counts.push_back(count);
  }
  return true;
}

bool readKeypoints(std::vector<Keypoint>& keypoints, std::vector<KeypointColour>& colours,
                   std::int32_t& width, std::int32_t& height, std::istream& in, int type) {
  keypoints.clear();
  colours.clear();
  std::int32_t version = 0;
  std::vector<std::int32_t> counts;
  if (!readKeypointHeader(version, counts, width, height, in)) return false;
  const int types = static_cast<int>(counts.size());
  bool ok = true;
  if (type < 0) {
    for (int t = 0; t < types && ok; ++t)
      ok = readGroup(in, version, counts[t], static_cast<unsigned char>(t), keypoints, colours);
  } else if (type < types && counts[type] > 0) {
    // Records of one version have a fixed size, so earlier groups are stepped over without
    // decoding. In version 2 with counts 3 and 2, type 1 starts 3 * 151 = 453 bytes after the
    // header. The sum needs 64 bits, as a single count can already exceed 32 bits once multiplied.
    std::int64_t skip = 0;
    for (int t = 0; t < type; ++t)
      skip += std::int64_t{counts[t]} * static_cast<std::int64_t>(keypointRecordSize(version));
    in.ignore(static_cast<std::streamsize>(skip));
    // ignore() does not set the fail bit at the end of the stream; the count shows whether the
    // skip was complete.
    ok = in.gcount() == static_cast<std::streamsize>(skip) &&
         readGroup(in, version, counts[type], static_cast<unsigned char>(type), keypoints, colours);
  }
  if (!ok) {
    keypoints.clear();
    colours.clear();
  }
  return ok;
}

bool loadKeypointRecords(std::vector<Keypoint>& keypoints, std::vector<KeypointColour>& colours,
                         std::int32_t& width, std::int32_t& height,
                         const std::filesystem::path& path, int type) {
  // Needed here too: the early returns below never reach readKeypoints, and old entries would
  // survive a failed load.
  keypoints.clear();
  colours.clear();
  if (!hasKeypointExtension(path)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  KVTInfo info;
  KVTIstream container(file, info, kKeypointFileType);
  if (container.fail()) return false;
  return readKeypoints(keypoints, colours, width, height, container, type) && !container.bad();
}

bool loadKeypoints(std::int32_t& version, std::vector<std::int32_t>& counts, std::int32_t& width,
                   std::int32_t& height, const std::filesystem::path& path) {
  counts.clear();
  if (!hasKeypointExtension(path)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  KVTInfo info;
  KVTIstream container(file, info, kKeypointFileType);
  if (container.fail()) return false;
  // Stops after the header, so records missing further on go unnoticed here.
  return readKeypointHeader(version, counts, width, height, container) && !container.bad();
}

}  // namespace KVT
