/*
 * Reads and writes the binary body of AT files. Counts and sizes come first, so the writer
 * computes each section's size before it writes a record, and the reader can skip a section or
 * hold its records to that size. BinaryReader charges each read within a section to a byte budget
 * and marks the stream failed on an error; BinaryWriter gathers bytes and passes them on in large
 * pieces. The read, write and recordSize functions of a type describe one layout and must change
 * together, with the constants of the header.
 */
#include "data/at_file_binary.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "core/little_endian.h"

namespace KVT {

namespace {

// Budget outside a section: take charges nothing while it holds, which lets the counts, sizes and
// rate be read.
constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
// Texts, id tables and measures are read in pieces of this many bytes, so that memory grows with
// what the file really holds, never with what a damaged length claims.
constexpr size_t kChunk = 64 * 1024;

class BinaryReader {
 public:
  explicit BinaryReader(std::istream& in) : in_(in) {}

  bool ok() const { return ok_; }
  // Sets the stream's failbit as well, because readATBody looks there and not at the returned
  // value. Returns false so that a caller can fail and return in one expression.
  bool fail() {
    ok_ = false;
    in_.setstate(std::ios::failbit);
    return false;
  }

  void beginSection(uint64_t size) { budget_ = size; }
  // A section must be used up exactly.
  bool endSection() {
    // Compared before the reset, which would otherwise wipe out the number of bytes left over.
    const bool exact = budget_ == 0;
    budget_ = kUnlimited;
    return ok_ && (exact || fail());
  }
  uint64_t budget() const { return budget_; }

  bool bytes(void* data, size_t n) {
    // Charged first, so a read past the section's end fails without taking anything from the
    // stream.
    if (!ok_ || !take(n)) return false;
    in_.read(static_cast<char*>(data), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(in_.gcount()) != n) return fail();
    return true;
  }

  bool u64(uint64_t& v) { return number(v); }
  bool i32(int32_t& v) { return number(v); }
  bool f64(double& v) { return number(v); }
  bool f64s(double* v, int n) {
    for (int i = 0; i < n; ++i) {
      if (!f64(v[i])) return false;
    }
    return true;
  }

  // A count of items of at least `itemSize` bytes each that must fit in the section.
  bool count(uint64_t& n, uint64_t itemSize) {
    if (!u64(n)) return false;
    // Dividing the budget avoids the overflow that n * itemSize could have. With 227 bytes left
    // and cameras of at least 212, one camera is accepted and two are refused.
    return n <= budget_ / itemSize || fail();
  }

  bool text(std::filesystem::path& path) {
    std::string s;
    if (!text(s)) return false;
    path = std::move(s);
    return true;
  }

  bool text(std::string& s) {
    uint64_t length = 0;
    if (!u64(length)) return false;
    if (length > budget_) return fail();
    s.clear();
    // A length of 150000 is read as 65536, 65536 and 18928 bytes; the string grows for a piece
    // only after the one before it has arrived.
    while (length > 0) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(length, kChunk));
      const size_t old = s.size();
      s.resize(old + piece);
      if (!bytes(&s[old], piece)) return false;
      length -= piece;
    }
    return true;
  }

  // Works between sections and leaves the budget alone. A claimed size of 2^62 ends at the first
  // piece the file cannot fill, since ignore then counts fewer bytes than asked.
  bool skip(uint64_t n) {
    while (n > 0) {
      const auto piece = static_cast<std::streamsize>(std::min<uint64_t>(n, 1u << 30));
      in_.ignore(piece);
      if (in_.gcount() != piece) return fail();
      n -= static_cast<uint64_t>(piece);
    }
    return true;
  }

 private:
  template <class T>
  bool number(T& v) {
    unsigned char b[sizeof(T)];
    if (!bytes(b, sizeof(T))) return false;
    v = decodeLittleEndian<T>(b);
    return true;
  }

  bool take(uint64_t n) {
    if (budget_ == kUnlimited) return true;
    if (n > budget_) return fail();
    budget_ -= n;
    return true;
  }

  std::istream& in_;
  uint64_t budget_ = kUnlimited;
  bool ok_ = true;
};

bool readRotation(BinaryReader& r, KVT::Matrix_3& m) { return r.f64s(m.elements().data(), 9); }

// The fixed part is 196 bytes, with the flag at offset 88 and the id at 96; the lengths of the two
// texts add 16, which makes kCameraRecordSize.
bool readCamera(BinaryReader& r, Camera& c) {
  unsigned char flagAndReserved[8];
  if (!r.i32(c.width) || !r.i32(c.height) || !r.f64(c.focalLength) || !r.f64(c.aspectRatio) ||
      !r.f64(c.skew) || !r.f64s(c.principalPoint.data(), 2) || !r.f64(c.distortion.K1) ||
      !r.f64(c.distortion.K2) || !r.f64(c.distortion.K3) || !r.f64(c.distortion.P1) ||
      !r.f64(c.distortion.P2) || !r.bytes(flagAndReserved, 8) || !r.i32(c.id) ||
      !readRotation(r, c.mounting.rotation) || !r.f64s(c.mounting.center.data(), 3))
    return false;
  c.directDistortion = flagAndReserved[0] != 0;
  return r.text(c.maskPath) && r.text(c.name);
}

bool readPose(BinaryReader& r, Pose& p) {
  return readRotation(r, p.transform.rotation) && r.f64s(p.transform.center.data(), 3) &&
         r.i32(p.id) && readRotation(r, p.initialTransform.rotation) &&
         r.f64s(p.initialTransform.center.data(), 3) && r.text(p.label);
}

bool readPhoto(BinaryReader& r, Photo& p) {
  return r.i32(p.id) && r.i32(p.cameraId) && r.i32(p.poseId) && r.text(p.imagePath) &&
         r.text(p.maskPath) && r.text(p.keypointsFileName) && r.text(p.label) &&
         r.f64s(p.factors.data(), 3) && r.f64(p.extraFactor) && r.f64(p.nearDepth) &&
         r.f64(p.medianDepth) && r.f64(p.farDepth);
}

bool readPoint(BinaryReader& r, CalibPoint& p) {
  uint64_t m = 0;
  if (!r.f64s(p.position.data(), 3) || !r.count(m, kMeasureRecordSize)) return false;
  p.measures.clear();
  for (uint64_t k = 0; k < m; ++k) {
    // The file holds no keypoint index, so it keeps the value a new ImageMeasure has.
    ImageMeasure measure;
    unsigned char reserved[4];
    if (!r.i32(measure.photoId) || !r.bytes(reserved, 4) || !r.f64(measure.x) || !r.f64(measure.y))
      return false;
    p.measures.push_back(measure);
  }
  return r.bytes(p.flags.data(), 3) && r.text(p.name);
}

template <class T, class ReadRecord>
bool readCollection(BinaryReader& r, IndexedVector<T>& c, uint64_t recordSize, ReadRecord read) {
  uint64_t n = 0;
  if (!r.count(n, recordSize)) return false;
  c.clear();
  for (uint64_t i = 0; i < n; ++i) {
    // Grown one record at a time, so that a count admitted by a huge claimed section costs no
    // memory before its records are read.
    c.resize(static_cast<size_t>(i) + 1);
    if (!read(r, c[static_cast<size_t>(i)])) return false;
  }
  uint64_t m = 0;
  if (!r.count(m, 4)) return false;
  // Entries are stored as read, even when they point outside the records; finding that out is left
  // to validation.
  std::vector<int32_t>& table = c.idTable();
  for (uint64_t k = 0; k < m; ++k) {
    int32_t index = 0;
    if (!r.i32(index)) return false;
    table.push_back(index);
  }
  return true;
}

bool readPairs(BinaryReader& r, std::set<std::pair<int32_t, int32_t>>& pairs) {
  uint64_t n = 0;
  if (!r.count(n, kPairRecordSize)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    int32_t a = 0, b = 0;
    if (!r.i32(a) || !r.i32(b)) return false;
    // A repeated pair is dropped by the set but has still used its 8 bytes of the section.
    pairs.emplace(a, b);
  }
  return true;
}

bool readPoints(BinaryReader& r, std::vector<CalibPoint>& points) {
  uint64_t n = 0;
  if (!r.count(n, kPointRecordSize)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    // Appends to what the vector holds, so the caller must have cleared it. A point that fails
    // halfway stays at the end until readATBody clears the section.
    points.emplace_back();
    if (!readPoint(r, points.back())) return false;
  }
  return true;
}

bool readSection(BinaryReader& r, Calib& calib, uint32_t section) {
  switch (section) {
    case Calib::kCameras:
      return readCollection(r, calib.cameras, kCameraRecordSize, readCamera);
    case Calib::kPoses:
      return readCollection(r, calib.poses, kPoseRecordSize, readPose);
    case Calib::kPhotos:
      return readCollection(r, calib.photos, kPhotoRecordSize, readPhoto);
    case Calib::kPairs:
      return readPairs(r, calib.pairs);
    case Calib::kControlPoints:
      return readPoints(r, calib.controlPoints);
    default:
      return readPoints(r, calib.tiePoints);
  }
}

// Little-endian output gathered in a buffer, written in large pieces.
class BinaryWriter {
 public:
  explicit BinaryWriter(std::ostream& out) : out_(out) {}
  // Whatever is still buffered reaches the stream here, so the writer must be gone before the
  // stream's state is judged. In writeBinary it is, because the writer is local to
  // writeBinaryBody.
  ~BinaryWriter() { flush(); }

  void bytes(const void* data, size_t n) {
    buffer_.append(static_cast<const char*>(data), n);
    if (buffer_.size() >= kChunk) flush();
  }
  void u64(uint64_t v) { number(v); }
  void i32(int32_t v) { number(v); }
  void f64(double v) { number(v); }
  void f64s(const double* v, int n) {
    for (int i = 0; i < n; ++i) f64(v[i]);
  }
  void text(const std::string& s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  template <class T>
  void number(T v) {
    unsigned char b[sizeof(T)];
    encodeLittleEndian(v, b);
    bytes(b, sizeof(T));
  }

  std::ostream& out_;
  std::string buffer_;
};

void writeCamera(BinaryWriter& w, const Camera& c) {
  w.i32(c.width);
  w.i32(c.height);
  w.f64(c.focalLength);
  w.f64(c.aspectRatio);
  w.f64(c.skew);
  w.f64s(c.principalPoint.data(), 2);
  const Distortion& d = c.distortion;
  for (double k : {d.K1, d.K2, d.K3, d.P1, d.P2}) w.f64(k);
  // Seven zero bytes follow the flag, which keeps the id at offset 96.
  const char flagAndReserved[8] = {c.directDistortion ? char{1} : char{0}, 0, 0, 0, 0, 0, 0, 0};
  w.bytes(flagAndReserved, 8);
  w.i32(c.id);
  w.f64s(c.mounting.rotation.data(), 9);
  w.f64s(c.mounting.center.data(), 3);
  w.text(c.maskPath);
  w.text(c.name);
}

void writePose(BinaryWriter& w, const Pose& p) {
  w.f64s(p.transform.rotation.data(), 9);
  w.f64s(p.transform.center.data(), 3);
  w.i32(p.id);
  w.f64s(p.initialTransform.rotation.data(), 9);
  w.f64s(p.initialTransform.center.data(), 3);
  w.text(p.label);
}

void writePhoto(BinaryWriter& w, const Photo& p) {
  w.i32(p.id);
  w.i32(p.cameraId);
  w.i32(p.poseId);
  w.text(p.imagePath);
  w.text(p.maskPath);
  w.text(p.keypointsFileName);
  w.text(p.label);
  w.f64s(p.factors.data(), 3);
  w.f64(p.extraFactor);
  w.f64(p.nearDepth);
  w.f64(p.medianDepth);
  w.f64(p.farDepth);
}

void writePoint(BinaryWriter& w, const CalibPoint& p) {
  w.f64s(p.position.data(), 3);
  w.u64(p.measures.size());
  for (const ImageMeasure& m : p.measures) {
    w.i32(m.photoId);
    // Fills the four reserved bytes that readPoint passes over.
    w.i32(0);
    w.f64(m.x);
    w.f64(m.y);
  }
  w.bytes(p.flags.data(), 3);
  w.text(p.name);
}

// Must equal, byte for byte, what writeCamera puts out, or endSection refuses the section on
// loading. No mask and a name of 12 bytes give 224.
uint64_t recordSize(const Camera& c) {
  return kCameraRecordSize + c.maskPath.native().size() + c.name.size();
}
uint64_t recordSize(const Pose& p) { return kPoseRecordSize + p.label.size(); }
uint64_t recordSize(const Photo& p) {
  return kPhotoRecordSize + p.imagePath.native().size() + p.maskPath.native().size() +
         p.keypointsFileName.native().size() + p.label.size();
}
uint64_t recordSize(const CalibPoint& p) {
  return kPointRecordSize + kMeasureRecordSize * p.measures.size() + p.name.size();
}

template <class T>
uint64_t collectionSize(const IndexedVector<T>& c) {
  // The two 8s are the record count and the table count, so an empty collection still takes 16
  // bytes.
  uint64_t size = 8 + 8 + 4 * uint64_t{c.idTable().size()};
  for (const T& e : c) size += recordSize(e);
  return size;
}

uint64_t pointsSize(const std::vector<CalibPoint>& points) {
  uint64_t size = 8;
  for (const CalibPoint& p : points) size += recordSize(p);
  return size;
}

template <class T, class WriteRecord>
void writeCollection(BinaryWriter& w, const IndexedVector<T>& c, WriteRecord write) {
  w.u64(c.size());
  for (const T& e : c) write(w, e);
  w.u64(c.idTable().size());
  for (int32_t index : c.idTable()) w.i32(index);
}

// Place k here is also the place in the counts and sizes and the order of the sections in the
// file; the writes in writeBinaryBody follow it by hand.
constexpr uint32_t kSectionOrder[6] = {Calib::kCameras, Calib::kPoses,         Calib::kPhotos,
                                       Calib::kPairs,   Calib::kControlPoints, Calib::kTiePoints};

}  // namespace

bool readBinaryBody(std::istream& in, int version, Calib& calib, uint32_t mask) {
  BinaryReader r(in);
  uint64_t counts[6], sizes[6];
  for (uint64_t& c : counts) {
    if (!r.u64(c)) return false;
  }
  for (uint64_t& s : sizes) {
    if (!r.u64(s)) return false;
  }
  // Read whatever the mask, straight into the calib; version 3 leaves the rate as it was.
  if (version >= 4 && !r.f64(calib.downsamplingRate)) return false;
  for (int k = 0; k < 6; ++k) {
    const uint32_t section = kSectionOrder[k];
    // A size of 0 means the section was not written; an empty one that was written still has its
    // count and so a size.
    if (sizes[k] == 0) continue;
    if (!(mask & section)) {
      // Nothing after the tie points needs them skipped.
      if (section != Calib::kTiePoints && !r.skip(sizes[k])) return false;
      continue;
    }
    r.beginSection(sizes[k]);
    if (!readSection(r, calib, section) || !r.endSection()) return r.fail();
  }
  return true;
}

bool readBinaryCounts(std::istream& in, std::array<uint64_t, 6>& counts) {
  BinaryReader r(in);
  // Read aside first, so a short file leaves the caller's counts unchanged.
  std::array<uint64_t, 6> read{};
  for (uint64_t& c : read) {
    if (!r.u64(c)) return false;
  }
  counts = read;
  return true;
}

void writeBinaryBody(std::ostream& out, const Calib& calib, uint32_t mask) {
  uint64_t counts[6] = {calib.cameras.size(), calib.poses.size(),         calib.photos.size(),
                        calib.pairs.size(),   calib.controlPoints.size(), calib.tiePoints.size()};
  uint64_t sizes[6] = {collectionSize(calib.cameras),   collectionSize(calib.poses),
                       collectionSize(calib.photos),    8 + kPairRecordSize * calib.pairs.size(),
                       pointsSize(calib.controlPoints), pointsSize(calib.tiePoints)};
  for (int k = 0; k < 6; ++k) {
    // Both are zeroed, since a size without its bytes would make the reader take the next section
    // for this one.
    if (!(mask & kSectionOrder[k])) counts[k] = sizes[k] = 0;
  }
  BinaryWriter w(out);
  for (uint64_t c : counts) w.u64(c);
  for (uint64_t s : sizes) w.u64(s);
  w.f64(calib.downsamplingRate);
  if (mask & Calib::kCameras) writeCollection(w, calib.cameras, writeCamera);
  if (mask & Calib::kPoses) writeCollection(w, calib.poses, writePose);
  if (mask & Calib::kPhotos) writeCollection(w, calib.photos, writePhoto);
  if (mask & Calib::kPairs) {
    w.u64(calib.pairs.size());
    for (const auto& [a, b] : calib.pairs) {
      w.i32(a);
      w.i32(b);
    }
  }
  if (mask & Calib::kControlPoints) {
    w.u64(calib.controlPoints.size());
    for (const CalibPoint& p : calib.controlPoints) writePoint(w, p);
  }
  if (mask & Calib::kTiePoints) {
    w.u64(calib.tiePoints.size());
    for (const CalibPoint& p : calib.tiePoints) writePoint(w, p);
  }
}

bool Calib::writeBinary(std::ostream& out, uint32_t mask) const {
  out << "#Calibration\n#Version 4\n";
  writeBinaryBody(out, *this, mask);
  // Pushes out what the stream still buffers, so that a full disk is noticed here and not after
  // the summary is printed.
  out.flush();
  if (out.fail()) {
    std::cerr << "Output error" << std::endl;
    return false;
  }
  printSummary(std::cout, mask);
  return true;
}

}  // namespace KVT
