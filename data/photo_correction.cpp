/*
 * Writes a photo correction as one line of text and reads it back. The writer checks both paths
 * before any output, and the reader fills a copy that replaces the caller's record only after the
 * last value was read.
 */
#include "data/photo_correction.h"

#include <iostream>
#include <string>

#include "core/text.h"

namespace KVT {

void writePhotoCorrection(std::ostream& out, const PhotoCorrection& record) {
  const std::string photo = record.sourcePhotoPath.string();
  const std::string mask = record.sourceMaskPath.string();
  if (photo.find('"') != std::string::npos || mask.find('"') != std::string::npos) {
    out.setstate(std::ios::failbit);
    return;
  }
  out << double(PhotoCorrection::kVersion) << " \"" << photo << "\" \"" << mask << "\" ";
  writeCameraIntrinsics(out, record.camera);
  out << ' ';
  for (double f : record.factors) out << f << ' ';
  // The loop above already ends with a space, so two of them precede the flag.
  out << ' ' << (record.isSet ? '1' : '0');
}

void readPhotoCorrection(std::istream& in, PhotoCorrection& record) {
  double version = 0;
  if (!(in >> version)) return;
  if (version != PhotoCorrection::kVersion) {
    std::cerr << "Error: Unknown version of PhotoCorrection" << std::endl;
    return;
  }
  PhotoCorrection read = record;
  std::string photo, mask;
  if (!readQuoted(in, photo) || !readQuoted(in, mask)) return;
  readCameraIntrinsics(in, read.camera);
  int isSet = 0;
  in >> read.factors[0] >> read.factors[1] >> read.factors[2] >> isSet;
  // Extractions after a failure do nothing, so this one test covers the factors and the flag
  // together.
  if (!in) return;
  read.sourcePhotoPath = photo;
  read.sourceMaskPath = mask;
  read.isSet = isSet != 0;
  record = read;
}

}  // namespace KVT
