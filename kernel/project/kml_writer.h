#pragma once

// A KML 2.2 document of point placemarks with icon styles, written in one fixed layout. The writer
// knows nothing of blocks: it takes names, HTML descriptions, geographic coordinates and style
// keys as they come.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace MasterKernel {

struct KmlPlacemark {
  std::string name;
  std::string description;  // HTML, shown in the balloon
  double latitude = 0;      // degrees
  double longitude = 0;     // degrees
  double altitude = 0;      // metres
  std::string style;        // key of a style of the document
};

struct KmlStyle {
  std::string color;    // aabbggrr in hexadecimal, e.g. "ffffffff"
  std::string icon;     // path below the public icon set's address, e.g. "kml/shapes/camera.png"
  double hotSpotX = 0;  // fractions of the icon size
  double hotSpotY = 0;
};

// Styles by key, written in ascending key order.
using KmlStyles = std::map<std::string, KmlStyle>;

// A number as the "C" locale's printf "%.<precision>g" writes it (the default formatting of a
// stream at that precision).
std::string kmlNumber(double value, int precision = 6);

// The address that icon paths are relative to.
extern const char* const kKmlIconBase;

class KmlWriter {
 public:
  void addPlacemark(KmlPlacemark placemark) { placemarks_.push_back(std::move(placemark)); }
  const std::vector<KmlPlacemark>& placemarks() const { return placemarks_; }

  // Writes the document through a ".part" file, so that a failed write leaves no half file and
  // the old one whole. False, without a file, when there is no placemark or the file cannot be
  // written. Names, keys and the other texts are XML-escaped; descriptions go into CDATA.
  bool write(const std::filesystem::path& path, const KmlStyles& styles) const;
  // The same with the one style under the key "default".
  bool writeWithDefaultStyle(const std::filesystem::path& path, const KmlStyle& style) const;

 private:
  std::vector<KmlPlacemark> placemarks_;
};

}  // namespace MasterKernel
