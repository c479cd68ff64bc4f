/*
 * Streams a point cloud to disk as a LAS 1.2 file without keeping the points in memory. The calls
 * go open, add for each point, finish: open reserves the header's space and writes the projection
 * record, add appends one fixed-size record and widens the running bounds, and finish goes back to
 * fill in the header and commits the part file over the target. A writer destroyed before finish
 * drops its part file. Records are built field by field in a byte buffer, so no struct padding
 * reaches the file.
 */
#include "kernel/production/formats/las_writer.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/child_process.h"

namespace lvx::reconstruction {

namespace {

constexpr std::uint16_t kHeaderSize = 227;

// The form stores every number little-endian.
class Bytes {
 public:
  // The width written is that of T, so callers spell the type out: a bare 0 would be an int and
  // shift every field after it.
  template <class T>
  Bytes& put(T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    data_.append(reinterpret_cast<const char*>(bytes), sizeof(T));
    return *this;
  }
  // Longer text is cut and shorter text filled with zeros, so "LASF_Projection" (15 characters)
  // takes 16 bytes.
  Bytes& text(const std::string& value, std::size_t size) {
    std::string field = value.substr(0, size);
    field.resize(size, '\0');
    data_ += field;
    return *this;
  }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

}  // namespace

// The test reads !(s > 0) so that NaN is refused too; add divides by these factors.
LasPointWriter::LasPointWriter(std::filesystem::path path, bool withColour, const Point& scale,
                               const Point& offset)
    : path_(std::move(path)), withColour_(withColour), scale_(scale), offset_(offset) {
  for (double s : scale_)
    if (!(s > 0) || !std::isfinite(s))
      throw std::invalid_argument("LAS scale factors must be positive and finite");
}

LasPointWriter::~LasPointWriter() {
  if (!part_) return;
  out_.close();
  part_->commit(false, KVT::Timeout::zero());  // nothing after a commit
}

bool LasPointWriter::open(const std::vector<LasGeoKey>& geoKeys) {
  part_.emplace(path_);
  out_.open(part_->temporaryPath(), std::ios::binary | std::ios::trunc);
  // The header is written again at the end, once the count and bounds are known.
  out_ << std::string(kHeaderSize, '\0');
  if (!geoKeys.empty()) {
    // The key directory: version 1.1.0, the key count, then each key stored in place.
    Bytes directory;
    directory.put(std::uint16_t{1}).put(std::uint16_t{1}).put(std::uint16_t{0});
    directory.put(static_cast<std::uint16_t>(geoKeys.size()));
    for (const LasGeoKey& key : geoKeys)
      directory.put(key.id).put(std::uint16_t{0}).put(std::uint16_t{1}).put(key.value);
    Bytes record;
    record.put(std::uint16_t{0}).text("LASF_Projection", 16).put(std::uint16_t{34735});
    record.put(static_cast<std::uint16_t>(directory.data().size())).text("GeoKeyDirectoryTag", 32);
    // The record header takes 54 bytes, the directory 8 plus 8 per key: three keys give 54 + 32 =
    // 86, and finish then places the first point at 227 + 86 = 313.
    const std::string bytes = record.data() + directory.data();
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    recordsSize_ = static_cast<std::uint32_t>(bytes.size());
    recordCount_ = 1;
  }
  if (!out_) return failWrite();
  return true;
}

bool LasPointWriter::add(const Point& point, const Colour& colour) {
  if (count_ == std::numeric_limits<std::uint32_t>::max()) {
    KVT::writeQuoted(std::cerr << "Error: Too many points for ", path_.string()) << std::endl;
    return false;
  }
  std::int32_t stored[3];
  for (int axis = 0; axis < 3; ++axis) {
    const double value = std::round((point[axis] - offset_[axis]) / scale_[axis]);
    // Negated so that NaN is refused as well. It must precede the cast, which is undefined out of
    // range, and it precedes the write, so a refused point leaves file and count unchanged.
    if (!(std::abs(value) <= std::numeric_limits<std::int32_t>::max())) {
      std::cerr << "Error: The point (" << point[0] << ", " << point[1] << ", " << point[2]
                << ") is out of the range of the point file" << std::endl;
      return false;
    }
    stored[axis] = static_cast<std::int32_t>(value);
  }
  Bytes record;
  record.put(stored[0]).put(stored[1]).put(stored[2]);
  record.put(std::uint16_t{0});          // intensity
  record.put(std::uint8_t{1 | 1 << 3});  // return 1 of 1
  record.put(std::uint8_t{1});           // unclassified
  record.put(std::int8_t{0}).put(std::uint8_t{0}).put(std::uint16_t{0});
  // Colours are 16-bit in the form: 255 becomes 65535.
  if (withColour_)
    for (std::uint8_t c : colour) record.put(static_cast<std::uint16_t>(c * 257));
  // A write error is not reported here: it stays in the stream's state, and finish returns false
  // for it.
  out_.write(record.data().data(), static_cast<std::streamsize>(record.data().size()));

  // Bounds come from the stored integers, not the caller's coordinates, so they match what a
  // reader computes after rounding. The first point replaces the initial zeros, which could
  // otherwise remain as a false bound.
  for (int axis = 0; axis < 3; ++axis) {
    const double value = stored[axis] * scale_[axis] + offset_[axis];
    if (count_ == 0 || value < min_[axis]) min_[axis] = value;
    if (count_ == 0 || value > max_[axis]) max_[axis] = value;
  }
  ++count_;
  return true;
}

bool LasPointWriter::finish() {
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  gmtime_r(&now, &date);
  Bytes header;
  header.text("LASF", 4).put(std::uint16_t{0}).put(std::uint16_t{0});
  header.text("", 16);  // project id
  header.put(std::uint8_t{1}).put(std::uint8_t{2});
  header.text("", 32).text("LVXReconstruction", 32);
  header.put(static_cast<std::uint16_t>(date.tm_yday + 1))
      .put(static_cast<std::uint16_t>(date.tm_year + 1900));
  header.put(kHeaderSize).put(std::uint32_t{kHeaderSize + recordsSize_}).put(recordCount_);
  header.put(std::uint8_t{withColour_ ? std::uint8_t{2} : std::uint8_t{0}})
      .put(std::uint16_t{withColour_ ? std::uint16_t{26} : std::uint16_t{20}});
  // The total, then the points by return: each is return 1 of 1, so the first of the five counters
  // takes them all.
  header.put(count_).put(count_);
  for (int i = 0; i < 4; ++i) header.put(std::uint32_t{0});
  for (double s : scale_) header.put(s);
  for (double o : offset_) header.put(o);
  for (int axis = 0; axis < 3; ++axis) header.put(max_[axis]).put(min_[axis]);
  out_.seekp(0);
  out_.write(header.data().data(), static_cast<std::streamsize>(header.data().size()));
  // Closing flushes the last buffered bytes, so the check below sees their errors too before the
  // commit.
  out_.close();
  if (!out_) return failWrite();
  if (!part_->commit(true, KVT::kFileTimeout)) {
    KVT::writeQuoted(std::cerr << "Error: Failed to write ", path_.string()) << std::endl;
    return false;
  }
  return true;
}

bool LasPointWriter::failWrite() {
  out_.close();
  part_->commit(false, KVT::Timeout::zero());
  KVT::writeQuoted(std::cerr << "Error: Failed to write ", path_.string()) << std::endl;
  return false;
}

}  // namespace lvx::reconstruction
