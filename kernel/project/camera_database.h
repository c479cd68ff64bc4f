#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>

namespace MasterKernel {

// Sensor sizes (the sensor's largest dimension) and focal lengths in millimetres of known
// cameras, by the key "<EXIF Make> <EXIF Model>" taken byte for byte. One instance serves the
// process; it reads "data/cameras/CameraDB.bin" of the installation when first used, which the
// build writes from the cameras kept by hand and lensfun's camera bodies
// (camera_database_file_main.cpp).
class CameraDatabase {
 public:
  CameraDatabase() = default;
  CameraDatabase(const CameraDatabase&) = delete;
  CameraDatabase& operator=(const CameraDatabase&) = delete;
  virtual ~CameraDatabase() = default;

  // The process-wide database, read on first use; a missing or unreadable file leaves it empty.
  static CameraDatabase& instance();
  static std::filesystem::path installedFilePath();

  // Replaces the content with the file's: a container of type "csv" for the extension "bin", the
  // plain table for "csv" (letter case of the extension aside). False, content unchanged, for
  // another extension or a file that cannot be read.
  bool readFile(const std::filesystem::path& path);
  // Replaces the content with the table read from the stream: lines of a key, ";", the sensor
  // size and optionally ";" and the focal length. A line without ";" is skipped; a value that
  // does not start with a number reads as 0; a focal length of 0 is not stored.
  void readTable(std::istream& in);

  std::optional<double> findSensorSize(const std::string& make, const std::string& model) const;
  std::optional<double> findFocalLength(const std::string& make, const std::string& model) const;

 private:
  std::map<std::string, double> sensorSizes_;
  std::map<std::string, double> focalLengths_;
};

}  // namespace MasterKernel
