// The block's KML exports: photo positions and georeferenced control points.

#include <cmath>
#include <sstream>

#include "core/text.h"
#include "geodesy/ellipsoid.h"
#include "geodesy/geoid.h"
#include "kernel/project/block.h"
#include "kernel/project/kml_writer.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace {

constexpr double kPi = 3.141592653589793;

double degrees(double radians) { return radians * 180 / kPi; }

// A path as the address of a link in HTML: bytes other than unreserved characters, '/' and ':'
// percent-encoded, so that no quote or markup of the path can leave the attribute.
std::string linkAddress(const std::string& path) {
  // Each escaped byte becomes two hex digits, high half first: a space (0x20) gives "%20", and the
  // two UTF-8 bytes of "é" give "%C3%A9". The loop takes bytes as unsigned char because a negative
  // value would index outside this table.
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The balloon lines a photo takes from its photogroup.
struct PhotogroupLines {
  std::string name;   // "Photogroup: ...<br/>"
  std::string focal;  // "Focal length: ...<br/>" or nothing
};

// Built once per photogroup and reused for each of its photos. The name is escaped here, so
// photoDescription() must insert it as it is. A focal length in millimetres goes before one in
// pixels, and with neither the line stays empty.
PhotogroupLines photogroupLines(const Photogroup& photogroup) {
  PhotogroupLines lines;
  lines.name = "Photogroup: " + KVT::xmlEscaped(photogroup.displayName()) + "<br/>";
  if (photogroup.focalLength)
    lines.focal = "Focal length: " + kmlNumber(*photogroup.focalLength) + " mm<br/>";
  else if (const std::optional<double> pixels = photogroup.focalLengthInPixels())
    lines.focal = "Focal length: " + kmlNumber(*pixels) + " pixel<br/>";
  return lines;
}

// The balloon of a photo, built in `out` (emptied first).
std::string photoDescription(const Photo& photo, const PhotogroupLines& group,
                             const KVT::Vec3& geodetic, std::ostringstream& out) {
  using KVT::xmlEscaped;
  // The caller passes the same stream for each photo, so text of the previous one must go first.
  out.str("");
  const std::string path = photo.imagePath.string();
  out << "<a href=\"" << linkAddress(path) << "\">" << xmlEscaped(path) << "</a><br/>"
      << "Component: " << (photo.component != 0 ? "main component" : "None") << "<br/>"
      << group.name;
  if (photo.imageDimensions)
    out << "Image dimensions: " << kmlNumber(photo.imageDimensions->width) << "x"
        << kmlNumber(photo.imageDimensions->height) << "<br/>";
  if (photo.exif.model) out << "Camera model: " << xmlEscaped(*photo.exif.model) << "<br/>";
  // The balloon gives the height above the ellipsoid, whereas the placemark's altitude is the one
  // corrected by the geoid.
  out << group.focal << "Position (WGS84): " << kmlNumber(degrees(geodetic[0])) << "&deg ; "
      << kmlNumber(degrees(geodetic[1])) << "&deg<br/>"
      << "Ellipsoid height: " << kmlNumber(geodetic[2]) << " m";
  return out.str();
}

}  // namespace

// Returns false, and writes nothing, if the block is not georeferenced, no photo has a pose centre
// or the geoid heights cannot be computed. Photos without a centre are left out.
bool Block::exportToKml(const std::filesystem::path& path) const {
  if (!isGeoreferenced()) return false;
  // The keys must match the style names given to the placemarks below.
  const KmlStyles styles{{"completePose", {"ffffffff", "kml/shapes/camera.png", 0.5, 0}},
                         {"positionOnly", {"ff0000ff", "kml/shapes/camera.png", 0.5, 0}}};
  const KVT::Ellipsoid wgs84;
  std::vector<KVT::Vec3> points;
  std::vector<KmlPlacemark> placemarks;
  std::ostringstream description;
  for (const auto& photogroup : photogroups_.list()) {
    const PhotogroupLines group = photogroupLines(*photogroup);
    for (const auto& photo : photogroup->photos()) {
      if (!photo->hasPoseCenter()) continue;
      const KVT::Vec3 geodetic = wgs84.ecefToGeodetic(*photo->poseCenter);
      // `points` and `placemarks` grow together, so the same index means the same photo in the
      // loop that sets the altitudes.
      points.push_back(geodetic);
      placemarks.push_back({photo->imagePath.filename().string(),
                            photoDescription(*photo, group, geodetic, description),
                            degrees(geodetic[0]), degrees(geodetic[1]), geodetic[2],
                            photo->hasCompletePose() ? "completePose" : "positionOnly"});
    }
  }
  if (placemarks.empty()) return false;
  // One run of the geoid tool for every photo.
  if (!KVT::computeGeoidHeights(points, KVT::GeoidDirection::Subtract)) return false;
  KmlWriter writer;
  for (std::size_t i = 0; i < placemarks.size(); ++i) {
    // Replaces the ellipsoid height set above. For example, 612.5 m where the geoid lies 50 m
    // above the ellipsoid becomes 562.5 m. It has to happen before the placemark is moved into the
    // writer.
    placemarks[i].altitude = points[i][2];
    writer.addPlacemark(std::move(placemarks[i]));
  }
  return writer.write(path, styles);
}

// Returns false without a project, since the reference systems of the points are kept there.
// Unlike the photo export, it writes a file even when no point qualifies.
bool Block::exportControlPointsToKml(const std::filesystem::path& path) const {
  const Project* project = parentProject();
  if (!project) return false;
  const KVT::Ellipsoid wgs84;
  KmlWriter writer;
  for (const ControlPoint& point : controlPoints_.points) {
    // A local system has no relation to the Earth, so its points have no latitude or longitude to
    // show.
    if (project->spatialReferenceSystems().isLocal(point.srsId)) continue;
    const KVT::Vec3 geodetic = wgs84.ecefToGeodetic(controlPointToECEF(point));
    // The heights are changed in place; working on a copy keeps the ellipsoid height for the
    // balloon text.
    std::vector<KVT::Vec3> height{geodetic};
    // A failure here drops this one point, and the others are still exported.
    if (!KVT::computeGeoidHeights(height, KVT::GeoidDirection::Subtract)) continue;
    std::ostringstream description;
    description << "Lat " << kmlNumber(degrees(geodetic[0])) << "&deg Lon "
                << kmlNumber(degrees(geodetic[1])) << "&deg<br/>"
                << "Ellipsoid height: " << kmlNumber(geodetic[2]) << " m<br/>";
    if (point.measurements.empty())
      description << "No measurement.";
    else
      description << std::to_string(point.measurements.size()) << " measurement(s).";
    writer.addPlacemark({point.name, description.str(), degrees(geodetic[0]), degrees(geodetic[1]),
                         height[0][2], "default"});
  }
  return writer.writeWithDefaultStyle(path,
                                      {"ffffffff", "kml/pushpin/ylw-pushpin.png", 0.31, 0.03});
}

}  // namespace MasterKernel
