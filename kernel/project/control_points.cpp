/*
 * Stores a block's control points in a property tree, reads them back, and answers questions about
 * their measurements by scanning the list. Reading and writing use the same key tables and
 * coordinate helpers, so both directions have to change together. Problems are collected in the
 * caller's context while the reading goes on, and only the final result tells whether a value
 * failed to convert.
 */
#include "kernel/project/control_points.h"

namespace MasterKernel {

namespace {

// Reads the children `keys` of the required child `key` into `values`; each is required too.
template <std::size_t N>
void readCoordinates(const KVT::ptree& node, const std::string& key, const char* const (&keys)[N],
                     std::array<double, N>& values, KVT::ReadingContext& context) {
  // A missing parent is reported once under its own name, not once per coordinate, and `values`
  // keeps what the caller put there.
  const auto child = node.get_child_optional(key);
  if (!child) {
    KVT::reportMissing(node, key, &context);
    return;
  }
  for (std::size_t i = 0; i < N; ++i) KVT::readChild(*child, keys[i], values[i], &context);
}

// N is deduced from the keys and the values alike, so a key list of the wrong length does not
// compile.
template <std::size_t N>
void writeCoordinates(KVT::ptree& node, const std::string& key, const char* const (&keys)[N],
                      const std::array<double, N>& values, KVT::WritingContext& context) {
  KVT::ptree& child = node.add_child(key, KVT::ptree());
  for (std::size_t i = 0; i < N; ++i) KVT::writeChild(child, keys[i], values[i], &context);
}

// The order of the keys is the order of the vector's components.
const char* const kXYZ[] = {"X", "Y", "Z"};
const char* const kXY[] = {"X", "Y"};

}  // namespace

bool ControlPoints::hasEnoughMeasuredPoints() const {
  int count = 0;
  // The size test comes first, so only points with at least two measurements are counted. With
  // sizes 3, 3, 1, 2 the fourth point raises the count to 3 and ends the scan.
  for (const ControlPoint& point : points)
    if (point.measurements.size() > 1 && ++count > 2) return true;
  return false;
}

std::size_t ControlPoints::measuredPointCount() const {
  std::size_t count = 0;
  for (const ControlPoint& point : points) count += point.measurements.empty() ? 0 : 1;
  return count;
}

std::size_t ControlPoints::measurementCount() const {
  std::size_t count = 0;
  for (const ControlPoint& point : points) count += point.measurements.size();
  return count;
}

// A measurement whose photo id was never set holds -1, so asking for -1 finds it.
bool ControlPoints::hasMeasurementOnPhoto(int32_t photoId) const {
  for (const ControlPoint& point : points)
    for (const auto& measurement : point.measurements)
      if (measurement.photoId == photoId) return true;
  return false;
}

// Points are appended even when one of their values fails to convert, so after a false result the
// list may hold partly read entries.
bool ControlPoints::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  for (const auto& [key, entry] : node) {
    if (key != "ControlPoint") continue;
    ControlPoint point;
    KVT::readUserText(entry, "Name", point.name, &context);
    KVT::readUserText(entry, "Description", point.description, &context);
    readCoordinates(entry, "Position", kXYZ, point.position, context);
    KVT::readChild(entry, "SRSId", point.srsId, &context);
    // Iterates over the children because a point may have many measurements under the same key,
    // where a lookup by key would yield just one.
    for (const auto& [name, measured] : entry) {
      if (name != "Measurement") continue;
      ControlPoint::Measurement measurement;
      KVT::readChild(measured, "PhotoId", measurement.photoId, &context);
      readCoordinates(measured, "ImagePosition", kXY, measurement.imagePosition, context);
      point.measurements.push_back(measurement);
    }
    points.push_back(std::move(point));
  }
  // Looks at the context as a whole: one that had already failed before the call gives false as
  // well.
  return !context.failed();
}

void ControlPoints::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  for (const ControlPoint& point : points) {
    KVT::ptree& entry = node.add_child("ControlPoint", KVT::ptree());
    KVT::writeChild(entry, "Name", point.name, &context);
    KVT::writeChild(entry, "Description", point.description, &context);
    writeCoordinates(entry, "Position", kXYZ, point.position, context);
    KVT::writeChild(entry, "SRSId", static_cast<int>(point.srsId), &context);
    for (const auto& measurement : point.measurements) {
      KVT::ptree& measured = entry.add_child("Measurement", KVT::ptree());
      KVT::writeChild(measured, "PhotoId", static_cast<int>(measurement.photoId), &context);
      writeCoordinates(measured, "ImagePosition", kXY, measurement.imagePosition, context);
    }
  }
}

}  // namespace MasterKernel
