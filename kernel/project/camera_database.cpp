/*
 * Loads a semicolon-separated camera table into two maps and answers lookups from them. readFile
 * checks and opens the source, then hands its stream to readTable, which replaces both maps;
 * instance does this once with the installed file. Lookups need the exact key, make and model
 * joined by one space.
 */
#include "kernel/project/camera_database.h"

#include <fstream>

#include "core/container_file.h"
#include "core/environment.h"
#include "core/path_utils.h"
#include "core/property_tree.h"

namespace MasterKernel {

namespace {

// The make is never stripped from the model: "Canon" and "Canon EOS 80D" look for "Canon Canon EOS
// 80D".
std::optional<double> find(const std::map<std::string, double>& table, const std::string& make,
                           const std::string& model) {
  const auto found = table.find(make + " " + model);
  return found == table.end() ? std::nullopt : std::optional<double>(found->second);
}

// The text between the separator at `from` (exclusive) and the next one or the end.
std::string field(const std::string& line, std::size_t from) {
  // For "A B;36;50", from = 3 finds the next separator at 6 and returns the two characters "36";
  // from = 6 finds none and returns "50".
  const std::size_t end = line.find(';', from + 1);
  return line.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
}

}  // namespace

CameraDatabase& CameraDatabase::instance() {
  static CameraDatabase database;
  // Initialising this static forces a single read, after the database exists; a failed read is not
  // tried again.
  static const bool read = database.readFile(installedFilePath());
  (void)read;
  return database;
}

std::filesystem::path CameraDatabase::installedFilePath() {
  return KVT::installationDirectory() / "data" / "cameras" / "CameraDB.bin";
}

bool CameraDatabase::readFile(const std::filesystem::path& path) {
  const std::string extension = KVT::lowerCaseExtension(path);
  if (extension != "bin" && extension != "csv") return false;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  const KVT::DataFileReader reader(file, path, "bin", "csv", true);
  // This check must precede readTable, which clears the maps at once.
  if (!reader.stream()) return false;
  readTable(*reader.stream());
  return true;
}

void CameraDatabase::readTable(std::istream& in) {
  sensorSizes_.clear();
  focalLengths_.clear();
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(';');
    if (first == std::string::npos) continue;
    const std::string key = line.substr(0, first);
    // A repeated key takes the last size. A size of 0 is stored, so the lookup then returns 0, not
    // nothing.
    sensorSizes_[key] = KVT::toDouble(field(line, first));
    const std::size_t second = line.find(';', first + 1);
    if (second == std::string::npos) continue;
    const double focal = KVT::toDouble(field(line, second));
    if (focal != 0) focalLengths_[key] = focal;
  }
}

std::optional<double> CameraDatabase::findSensorSize(const std::string& make,
                                                     const std::string& model) const {
  return find(sensorSizes_, make, model);
}

std::optional<double> CameraDatabase::findFocalLength(const std::string& make,
                                                      const std::string& model) const {
  return find(focalLengths_, make, model);
}

}  // namespace MasterKernel
