#pragma once

// A point cloud file in the LAS 1.2 form: points with or without colour, streamed to disk so that
// memory does not grow with the cloud.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "core/part_file.h"

namespace lvx::reconstruction {

// One key of the GeoTIFF key directory that tells readers the points' coordinate system: the
// key and its value (an EPSG code for the system keys).
struct LasGeoKey {
  std::uint16_t id;
  std::uint16_t value;
};

class LasPointWriter {
 public:
  using Point = std::array<double, 3>;
  using Colour = std::array<std::uint8_t, 3>;

  // Points are stored as 32-bit integers: (coordinate - offset) / scale per axis. With colour the
  // points are of data format 2, otherwise of format 0.
  LasPointWriter(std::filesystem::path path, bool withColour, const Point& scale,
                 const Point& offset);
  // An unfinished file is removed.
  ~LasPointWriter();
  LasPointWriter(const LasPointWriter&) = delete;
  LasPointWriter& operator=(const LasPointWriter&) = delete;

  // Starts the file beside the target ("<path>.part"), with the projection record of `geoKeys`
  // (sorted by key) when there are any; false after a line on the error stream.
  bool open(const std::vector<LasGeoKey>& geoKeys = {});
  // False (after a line on the error stream) when the point does not fit the integer range or the
  // file holds the most points the form allows.
  bool add(const Point& point, const Colour& colour = {});
  // Writes the header with the count and bounds and puts the file in place of the target; false
  // after a line on the error stream, the target then left as it was.
  bool finish();

  std::uint32_t count() const { return count_; }

 private:
  bool failWrite();

  std::filesystem::path path_;
  bool withColour_;
  Point scale_;
  Point offset_;
  std::optional<KVT::PartFile> part_;
  std::ofstream out_;
  std::uint32_t count_ = 0;
  std::uint32_t recordsSize_ = 0;  // of the variable-length records after the header
  std::uint32_t recordCount_ = 0;
  Point min_{};
  Point max_{};
};

}  // namespace lvx::reconstruction
