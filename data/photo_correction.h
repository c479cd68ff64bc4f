#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>

#include "data/camera.h"

namespace KVT {

// What a view keeps about the photo it was made from.
struct PhotoCorrection {
  static constexpr int kVersion = 1;

  std::filesystem::path sourcePhotoPath;   // absolute
  std::filesystem::path sourceMaskPath;    // may be empty
  CameraIntrinsics camera;                 // of the source camera
  std::array<double, 3> factors{1, 1, 1};  // per-photo factors of the source photo
  bool isSet = false;                      // filled from a photo
  // Stretch the working image's contrast. No file form carries it (the record's last slot is
  // isSet), so a record read from a file has it off.
  bool autoLevels = false;

  bool operator==(const PhotoCorrection& o) const {
    return sourcePhotoPath == o.sourcePhotoPath && sourceMaskPath == o.sourceMaskPath &&
           camera == o.camera && factors == o.factors && isSet == o.isSet &&
           autoLevels == o.autoLevels;
  }
  bool operator!=(const PhotoCorrection& o) const { return !(*this == o); }
};

// One line: version, the two paths in double quotes, the intrinsic block, the three factors and
// the set flag. A path containing a double quote could not be read back: the stream is failed
// instead and nothing is written.
void writePhotoCorrection(std::ostream& out, const PhotoCorrection& record);

// Reads what writePhotoCorrection wrote. A record of another version prints
// "Error: Unknown version of PhotoCorrection", reads nothing more and leaves `record` unchanged
// (the stream stays good).
void readPhotoCorrection(std::istream& in, PhotoCorrection& record);

}  // namespace KVT
