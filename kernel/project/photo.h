#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/matrix3.h"
#include "core/property_tree.h"

namespace MasterKernel {

class Photogroup;

// A width and height in pixels.
struct ImageSize {
  double width = 0;
  double height = 0;

  bool operator==(const ImageSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const ImageSize& o) const { return !(*this == o); }
};

// What a photo's EXIF tags (or its XMP side-car, for the GPS values) say; every field optional.
struct PhotoExif {
  std::optional<ImageSize> imageDimensions;
  std::optional<ImageSize> pixelDimensions;  // pixel pitch in millimetres along x and y
  std::optional<double> gpsLatitude;         // degrees, north positive
  std::optional<double> gpsLongitude;        // degrees, east positive
  std::optional<double> gpsAltitude;         // metres
  std::optional<double> focalLength;         // millimetres
  std::optional<double> focalLength35mmEq;   // millimetres
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<boost::posix_time::ptime> dateTimeOriginal;

  void reset() { *this = PhotoExif(); }
  // Make and Model joined by a blank, or the Model alone when it already holds the Make (letter
  // case aside), or the Make alone without a Model.
  std::string cameraName() const;

  // The "Exif" sub-entry: every set field, each key optional when read. A block file below
  // version 1.2 (the context's version) names the 35 mm focal length "35mmEqFocalLength".
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  bool operator==(const PhotoExif& o) const;
  bool operator!=(const PhotoExif& o) const { return !(*this == o); }
};

// How GPS altitudes are read when they become positions: above sea level (the EGM96 geoid, the
// default) or above the WGS 84 ellipsoid. Process-wide; tests change it through
// lvx::testing::ScopedGpsAltitudeReference.
bool gpsAltitudeAboveEllipsoid();
void setGpsAltitudeAboveEllipsoid(bool aboveEllipsoid);

// One image of a block: its file, optional mask, size, metadata, pose when known, AT component
// and depths. Its photogroup owns it and gives it its Id.
class Photo {
 public:
  Photo() = default;
  // Reads the size and metadata of the file; a file that cannot be read gives a photo without
  // them.
  explicit Photo(const std::filesystem::path& imagePath);
  // A photo of known size, nothing read.
  Photo(const std::filesystem::path& imagePath, const ImageSize& size);
  Photo(const Photo&) = default;
  Photo& operator=(const Photo&) = default;
  virtual ~Photo() = default;

  // Reads the size (unless known) from the file header and the EXIF fields; GPS values missing
  // from the image come from an XMP side-car ("<stem>.xmp", else "<stem>.XMP"), which then gives
  // all three. False, nothing changed, when the file is missing or its size cannot be read.
  bool readFromImage();

  bool hasGPSTags() const;
  bool hasPoseCenter() const { return poseCenter.has_value(); }
  bool hasCompletePose() const { return poseCenter && poseRotation; }
  void clearPose();
  std::optional<double> depthFar() const;
  // The ground size of a pixel at the median depth: Depth.Median over the photogroup's focal
  // length in pixels, over the block's photo downsampling rate when it has one.
  std::optional<double> resolutionAtMedianDepth() const;
  // The camera centre from the GPS tags, in earth-centred coordinates; the altitude is taken
  // above the geoid or the ellipsoid as gpsAltitudeAboveEllipsoid() says. The rotation becomes
  // unset. Nothing happens without the three GPS values.
  void setPoseCenterFromGPS();

  // Whether the file header gives a size; whether the whole file decodes.
  bool isImageReadable() const;
  bool isImageDecodable() const;
  // With the size check: refused (false) unless the photo has a size and the new file's header
  // gives the same one.
  bool setImagePath(const std::filesystem::path& path, bool checkSize);
  bool setMaskPath(const std::filesystem::path& path, bool checkSize);

  // The "Photo" entry of the block file. Missing keys are noted in the context and keep their
  // defaults; older entries give the pose under "Navigation". False when the context has failed.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  Photogroup* owner = nullptr;
  int32_t id = -1;
  std::filesystem::path imagePath;
  std::filesystem::path maskPath;
  std::optional<ImageSize> imageDimensions;
  PhotoExif exif;
  std::optional<KVT::Vec3> poseCenter;
  std::optional<KVT::Matrix_3> poseRotation;
  int32_t component = 0;
  struct Depths {
    double near = 0;  // 0: none
    double median = 0;
    double far = 0;
    bool operator==(const Depths& o) const {
      return near == o.near && median == o.median && far == o.far;
    }
  } depth;
};

}  // namespace MasterKernel
