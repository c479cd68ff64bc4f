#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>

#include "data/calib.h"

namespace KVT {

// The binary body of AT files of versions 3 and 4, little-endian: six u64 counts, six u64
// section sizes, the downsampling rate (version 4 only), then the sections that have a size.

// Record sizes without their texts (and, for points, their measures).
constexpr uint64_t kCameraRecordSize = 212;
constexpr uint64_t kPoseRecordSize = 204;
constexpr uint64_t kPhotoRecordSize = 100;
constexpr uint64_t kPairRecordSize = 8;
constexpr uint64_t kPointRecordSize = 43;
constexpr uint64_t kMeasureRecordSize = 24;

// Reads the body that follows the header lines into the sections selected by `mask`, skipping
// the others by their sizes. A count or text length that cannot fit in what is left of its
// section, or a section whose records do not fill exactly its size, is malformed. Returns false
// and fails the stream on a malformed section or a read past the end.
bool readBinaryBody(std::istream& in, int version, Calib& calib, uint32_t mask);

// The six section counts alone.
bool readBinaryCounts(std::istream& in, std::array<uint64_t, 6>& counts);

// The body of the selected sections (counts and sizes of the others are 0).
void writeBinaryBody(std::ostream& out, const Calib& calib, uint32_t mask);

}  // namespace KVT
