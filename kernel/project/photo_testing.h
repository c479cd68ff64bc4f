#pragma once

// Photo fixtures for the project model's tests: small JPEGs with chosen EXIF tags, XMP
// side-cars, the camera database's content and the GPS altitude reference.

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/image_file.h"
#include "kernel/project/camera_database.h"
#include "kernel/project/photo.h"

namespace lvx::testing {

// A grey JPEG of the given size with the EXIF tags (values in Exiv2's text form, such as
// "585/100" or "47/1 30/1 0/1"); returns the path.
inline std::filesystem::path writeJpeg(
    const std::filesystem::path& path, int width, int height,
    const std::vector<std::pair<std::string, std::string>>& tags = {}) {
  std::filesystem::create_directories(path.parent_path());
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 128);
  KVT::writeImage(path, pixels.data(), width, height, 90);
  if (!tags.empty()) {
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    for (const auto& [key, value] : tags) exif[key] = value;
    image->writeMetadata();
  }
  return path;
}

// `tags` with the GPS tags of a position at 45.5 N, 6.25 E, `altitude` metres above sea level.
inline std::vector<std::pair<std::string, std::string>> withGpsTags(
    std::vector<std::pair<std::string, std::string>> tags, int altitude) {
  tags.push_back({"Exif.GPSInfo.GPSLatitudeRef", "N"});
  tags.push_back({"Exif.GPSInfo.GPSLatitude", "45/1 30/1 0/1"});
  tags.push_back({"Exif.GPSInfo.GPSLongitudeRef", "E"});
  tags.push_back({"Exif.GPSInfo.GPSLongitude", "6/1 15/1 0/1"});
  tags.push_back({"Exif.GPSInfo.GPSAltitudeRef", "0"});
  tags.push_back({"Exif.GPSInfo.GPSAltitude", std::to_string(altitude) + "/1"});
  return tags;
}

// An XMP side-car holding the GPS values that are given.
inline void writeGpsSidecar(const std::filesystem::path& path, std::optional<std::string> latitude,
                            std::optional<std::string> longitude,
                            std::optional<std::string> altitude) {
  auto sidecar = Exiv2::ImageFactory::create(Exiv2::ImageType::xmp, path.string());
  if (latitude) sidecar->xmpData()["Xmp.exif.GPSLatitude"] = *latitude;
  if (longitude) sidecar->xmpData()["Xmp.exif.GPSLongitude"] = *longitude;
  if (altitude) {
    sidecar->xmpData()["Xmp.exif.GPSAltitude"] = *altitude;
    sidecar->xmpData()["Xmp.exif.GPSAltitudeRef"] = "0";
  }
  sidecar->writeMetadata();
}

// Puts the table in the process-wide camera database for the life of the object, then reads the
// installation's file again.
class ScopedCameraTable {
 public:
  explicit ScopedCameraTable(const std::string& table) {
    std::istringstream in(table);
    MasterKernel::CameraDatabase::instance().readTable(in);
  }
  ~ScopedCameraTable() {
    auto& database = MasterKernel::CameraDatabase::instance();
    if (!database.readFile(MasterKernel::CameraDatabase::installedFilePath())) {
      std::istringstream empty;
      database.readTable(empty);
    }
  }
  ScopedCameraTable(const ScopedCameraTable&) = delete;
  ScopedCameraTable& operator=(const ScopedCameraTable&) = delete;
};

// Sets the GPS altitude reference for the life of the object.
class ScopedGpsAltitudeReference {
 public:
  explicit ScopedGpsAltitudeReference(bool aboveEllipsoid)
      : previous_(MasterKernel::gpsAltitudeAboveEllipsoid()) {
    MasterKernel::setGpsAltitudeAboveEllipsoid(aboveEllipsoid);
  }
  ~ScopedGpsAltitudeReference() { MasterKernel::setGpsAltitudeAboveEllipsoid(previous_); }
  ScopedGpsAltitudeReference(const ScopedGpsAltitudeReference&) = delete;
  ScopedGpsAltitudeReference& operator=(const ScopedGpsAltitudeReference&) = delete;

 private:
  bool previous_;
};

}  // namespace lvx::testing
