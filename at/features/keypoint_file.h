#pragma once

// Keypoint files: one per photo, an enciphered container of file type "kpt" whose payload holds
// the size of the image in which the keypoints were found and the keypoints grouped by type (all
// of type 0, then all of type 1), each record with its descriptor and colour. Readers accept the
// older layouts too (legacy, versions 0 and 1). Paths must have the extension "bin" (compared in
// lower case); any other prints "Bad file extension" on the standard output and fails without
// touching the file. Every message of these functions goes to the standard output.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <ostream>
#include <vector>

#include "at/features/feature_point.h"

namespace KVT {

// Payload version written by this system; its records are 151 bytes.
constexpr std::int32_t kKeypointFileVersion = 2;
// Bytes of the payload header written by this system.
constexpr std::size_t kKeypointHeaderSize = 28;
// Largest number of keypoint types a file may announce (2 are written).
constexpr std::int32_t kMaxKeypointTypes = 16;

// Bytes of one keypoint record in a payload of the given version (152, 148, then 151 from
// version 2 on); 0 for a negative version.
std::size_t keypointRecordSize(std::int32_t version);

// Writes the payload of `keypoints` (types 0 and 1) with one colour each. "Cannot save keypoints:
// zero width" when `width` is 0, "Cannot save keypoints: saving colors is now mandatory" when
// there is not one colour per keypoint (an empty list of keypoints needs no colour); false then,
// and nothing written. False also when the stream fails.
bool writeKeypoints(const std::vector<Keypoint>& keypoints,
                    const std::vector<KeypointColour>& colours, std::int32_t width,
                    std::int32_t height, std::ostream& out);

// Writes the keypoint file at `path` through its ".part" file: a failed write leaves the
// previous file whole. Prints the messages of writeKeypoints; nothing when the file cannot be
// created.
bool saveKeypoints(const std::vector<Keypoint>& keypoints,
                   const std::vector<KeypointColour>& colours, std::int32_t width,
                   std::int32_t height, const std::filesystem::path& path);

// Reads the payload header: the version (1 for the legacy layout), one count per type and the
// image size. False for a stream that ends early and for a header this system cannot have
// written: a negative version, count or size, or a number of types outside 1 to kMaxKeypointTypes.
bool readKeypointHeader(std::int32_t& version, std::vector<std::int32_t>& counts,
                        std::int32_t& width, std::int32_t& height, std::istream& in);

// Reads a whole payload: the keypoints of `type` only, or of every type for -1 (grouped by type,
// `type` set from the group). A type the file does not hold gives empty lists. Colours are read
// from version 2 on; older files give an empty colour list. `octave` and `level` are 0. False,
// with both lists empty, when the header is refused or the stream holds fewer records than the
// header announces; nothing is reserved beyond what the stream holds.
bool readKeypoints(std::vector<Keypoint>& keypoints, std::vector<KeypointColour>& colours,
                   std::int32_t& width, std::int32_t& height, std::istream& in, int type = -1);

// readKeypoints from the keypoint file at `path`. False when the file cannot be opened (no
// message), is not a container of type "kpt" (the container reader prints why) or is damaged.
bool loadKeypointRecords(std::vector<Keypoint>& keypoints, std::vector<KeypointColour>& colours,
                         std::int32_t& width, std::int32_t& height,
                         const std::filesystem::path& path, int type = -1);

// readKeypointHeader from the keypoint file at `path`, to count its keypoints without loading
// them; the same failures as loadKeypointRecords.
bool loadKeypoints(std::int32_t& version, std::vector<std::int32_t>& counts, std::int32_t& width,
                   std::int32_t& height, const std::filesystem::path& path);

}  // namespace KVT
