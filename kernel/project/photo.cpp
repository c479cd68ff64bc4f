/*
 * Fills, converts and stores the data of a single image. Size and EXIF values come from the image
 * file or its side-car through readFromImage(), or from a block file through readTree();
 * writeTree() puts the same state back under the keys the reader looks for. setPoseCenterFromGPS()
 * works on the EXIF values already held, so they have to be read first. Missing values travel as
 * empty optionals, and most steps test for presence before using one. A process-wide flag decides
 * how GPS altitudes are understood at the moment of conversion.
 */
#include "kernel/project/photo.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <atomic>
#include <cmath>

#include "core/text.h"
#include "core/time_text.h"
#include "data/image_file.h"
#include "data/photo_metadata.h"
#include "geodesy/ellipsoid.h"
#include "geodesy/geoid.h"
#include "kernel/project/block.h"
#include "kernel/project/photogroup.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

// Atomic because it is shared by the whole process and may be read on one thread while another
// sets it. A change affects later conversions only; pose centres already computed stay as they
// are.
std::atomic<bool> altitudeAboveEllipsoid{false};

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Row by row: entry k belongs to row k / 3 and column k % 3, so "M_12" at k = 5 is row 1, column
// 2. Reader and writer both rely on this order.
const char* const kRotationKeys[9] = {"M_00", "M_01", "M_02", "M_10", "M_11",
                                      "M_12", "M_20", "M_21", "M_22"};

// A required child element: noted in the context when missing.
const KVT::ptree* required(const KVT::ptree& node, const std::string& key,
                           KVT::ReadingContext& context) {
  const auto child = node.get_child_optional(key);
  if (!child) KVT::reportMissing(node, key, &context);
  // The pointer leads into the caller's tree, not to a copy, and is valid only while that tree
  // keeps the element.
  return child ? &*child : nullptr;
}

// An optional (width, height) element whose two children are required once it is there.
void readSize(const KVT::ptree& node, const std::string& key, std::optional<ImageSize>& size,
              KVT::ReadingContext& context) {
  const auto child = node.get_child_optional(key);
  // An absent element is not an error: it clears a size held from before and notes nothing in the
  // context.
  if (!child) {
    size.reset();
    return;
  }
  ImageSize value;
  KVT::readChild(*child, "Width", value.width, &context);
  KVT::readChild(*child, "Height", value.height, &context);
  // Set whenever the element exists, even if one of its children could not be read; the context
  // then holds the note.
  size = value;
}

void writeSize(KVT::ptree& node, const std::string& key, const std::optional<ImageSize>& size,
               KVT::WritingContext& context) {
  if (!size) return;
  KVT::ptree& child = node.add_child(key, KVT::ptree());
  KVT::writeChild(child, "Width", size->width, &context);
  KVT::writeChild(child, "Height", size->height, &context);
}

// An optional element of children "X", "Y", "Z" (each required once it is there).
std::optional<KVT::Vec3> readPoint(const KVT::ptree& element, KVT::ReadingContext& context) {
  KVT::Vec3 point{0, 0, 0};
  KVT::readChild(element, "X", point[0], &context);
  KVT::readChild(element, "Y", point[1], &context);
  KVT::readChild(element, "Z", point[2], &context);
  return point;
}

// The nine elements in order, each required: the first missing one ends the matrix, whose
// remaining elements keep the identity's values.
KVT::Matrix_3 readRotation(const KVT::ptree& element, KVT::ReadingContext& context) {
  KVT::Matrix_3 rotation = KVT::Matrix_3::identity();
  for (int k = 0; k < 9; ++k) {
    double value = 0;
    if (!KVT::readChild(element, kRotationKeys[k], value, &context)) break;
    rotation(k / 3, k % 3) = value;
  }
  return rotation;
}

// The element under "Pose.<key>", else under "Navigation.<key>".
const KVT::ptree* poseElement(const KVT::ptree& node, const std::string& key) {
  // The choice is made for each key separately, so a centre may come from "Pose" while the
  // rotation of the same photo comes from "Navigation".
  if (const auto pose = node.get_child_optional("Pose." + key)) return &*pose;
  if (const auto navigation = node.get_child_optional("Navigation." + key)) return &*navigation;
  return nullptr;
}

// Only the header is read. The comparison is exact: header sizes are whole numbers, so a stored
// width of 4000.5 matches no file.
bool sizeMatches(const std::optional<ImageSize>& size, const fs::path& path) {
  if (!size) return false;
  int width = 0, height = 0;
  return KVT::readImageDimensions(path, width, height) && width == size->width &&
         height == size->height;
}

void readGpsFromSidecar(const fs::path& imagePath, PhotoExif& exif) {
  fs::path sidecar = imagePath;
  sidecar.replace_extension(".xmp");
  std::error_code error;
  // The extension's letter case matters on case-sensitive file systems: "IMG_1.JPG" leads to
  // "IMG_1.xmp" first and then to "IMG_1.XMP". The error_code overloads turn a failed lookup into
  // "not there" instead of an exception.
  if (!fs::exists(sidecar, error)) sidecar.replace_extension(".XMP");
  if (!fs::exists(sidecar, error)) return;
  KVT::PhotoMetadata metadata;
  if (!metadata.open(sidecar)) return;
  // Up to this point the EXIF values are untouched. From here all three are replaced together,
  // even by empty ones, so a position never mixes values of the image with values of the side-car.
  exif.gpsLatitude = metadata.gpsLatitude();
  exif.gpsLongitude = metadata.gpsLongitude();
  exif.gpsAltitude = metadata.gpsAltitude();
}

}  // namespace

bool gpsAltitudeAboveEllipsoid() { return altitudeAboveEllipsoid.load(); }

void setGpsAltitudeAboveEllipsoid(bool aboveEllipsoid) {
  altitudeAboveEllipsoid.store(aboveEllipsoid);
}

// With make "ACME", the model "Acme One" comes back as it is, while the model "One" gives "ACME
// One". When both are unset the result is an empty string.
std::string PhotoExif::cameraName() const {
  const std::string makeText = make.value_or(std::string());
  const std::string modelText = model.value_or(std::string());
  if (modelText.empty()) return makeText;
  if (!makeText.empty() &&
      KVT::asciiLowerCase(modelText).find(KVT::asciiLowerCase(makeText)) == std::string::npos)
    return makeText + " " + modelText;
  return modelText;
}

// An unset field equals only another unset one, so a latitude of 0 differs from no latitude. A new
// field has to be added here as well as in readTree() and writeTree().
bool PhotoExif::operator==(const PhotoExif& o) const {
  return imageDimensions == o.imageDimensions && pixelDimensions == o.pixelDimensions &&
         gpsLatitude == o.gpsLatitude && gpsLongitude == o.gpsLongitude &&
         gpsAltitude == o.gpsAltitude && focalLength == o.focalLength &&
         focalLength35mmEq == o.focalLength35mmEq && make == o.make && model == o.model &&
         dateTimeOriginal == o.dateTimeOriginal;
}

bool PhotoExif::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  readSize(node, "ImageDimensions", imageDimensions, context);
  readSize(node, "PixelDimensions", pixelDimensions, context);
  KVT::readChild(node, "GPS.Latitude", gpsLatitude, &context);
  KVT::readChild(node, "GPS.Longitude", gpsLongitude, &context);
  KVT::readChild(node, "GPS.Altitude", gpsAltitude, &context);
  KVT::readChild(node, "FocalLength", focalLength, &context);
  // Version 1.1 selects the older key and 1.2 the newer one; writeTree() always uses the newer.
  const bool older = KVT::toDouble(context.version) < 1.2;
  KVT::readChild(node, older ? "35mmEqFocalLength" : "FocalLength35mmEq", focalLength35mmEq,
                 &context);
  KVT::readChild(node, "Make", make, &context);
  KVT::readChild(node, "Model", model, &context);
  if (node.get_child_optional("DateTimeOriginal")) {
    boost::posix_time::ptime time;
    // Read into a local first, so a date that cannot be read leaves the field as it was, whereas
    // an absent key clears it.
    if (KVT::readChild(node, "DateTimeOriginal", time, &context)) dateTimeOriginal = time;
  } else {
    dateTimeOriginal.reset();
  }
  return !context.failed();
}

// Unset fields leave no key at all, which is how readTree() can tell them from a stored 0.
void PhotoExif::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  writeSize(node, "ImageDimensions", imageDimensions, context);
  writeSize(node, "PixelDimensions", pixelDimensions, context);
  if (gpsLatitude) KVT::writeChild(node, "GPS.Latitude", *gpsLatitude, &context);
  if (gpsLongitude) KVT::writeChild(node, "GPS.Longitude", *gpsLongitude, &context);
  if (gpsAltitude) KVT::writeChild(node, "GPS.Altitude", *gpsAltitude, &context);
  if (focalLength) KVT::writeChild(node, "FocalLength", *focalLength, &context);
  if (focalLength35mmEq) KVT::writeChild(node, "FocalLength35mmEq", *focalLength35mmEq, &context);
  if (make) KVT::writeChild(node, "Make", *make, &context);
  if (model) KVT::writeChild(node, "Model", *model, &context);
  if (dateTimeOriginal) KVT::writeChild(node, "DateTimeOriginal", *dateTimeOriginal, &context);
}

Photo::Photo(const fs::path& path) : imagePath(path) { readFromImage(); }

Photo::Photo(const fs::path& path, const ImageSize& size)
    : imagePath(path), imageDimensions(size) {}

bool Photo::readFromImage() {
  std::error_code error;
  if (!fs::exists(imagePath, error)) return false;
  // A known size is kept and the header is not opened, so such a photo can succeed here even when
  // its header is unreadable. Otherwise the size comes first, because its failure must return
  // before any field changes.
  if (!imageDimensions) {
    int width = 0, height = 0;
    if (!KVT::readImageDimensions(imagePath, width, height)) return false;
    imageDimensions = ImageSize{static_cast<double>(width), static_cast<double>(height)};
  }
  KVT::PhotoMetadata metadata;
  if (metadata.open(imagePath)) {
    const auto seconds = metadata.dateTimeOriginal();
    exif.dateTimeOriginal.reset();
    if (seconds) {
      // A timestamp outside the representable range costs the photo only its date; the rest of the
      // metadata is still read.
      try {
        exif.dateTimeOriginal = KVT::timeFromUnixSeconds(*seconds);
      } catch (const std::out_of_range&) {
      }
    }
    exif.focalLength35mmEq = metadata.number("Exif.Photo.FocalLengthIn35mmFilm");
    exif.focalLength = metadata.focalLength();
    exif.make = metadata.text("Exif.Image.Make");
    exif.model = metadata.text("Exif.Image.Model");
    exif.gpsLatitude = metadata.gpsLatitude();
    exif.gpsLongitude = metadata.gpsLongitude();
    exif.gpsAltitude = metadata.gpsAltitude();
    const auto width = metadata.imageWidth();
    const auto height = metadata.imageHeight();
    // This is the size the tags claim, kept apart from the photo's own imageDimensions. Only a
    // full pair is stored; with one half missing the field keeps what it held.
    if (width && height)
      exif.imageDimensions = ImageSize{static_cast<double>(*width), static_cast<double>(*height)};
    const auto pitchX = metadata.focalPlanePixelSizeX();
    const auto pitchY = metadata.focalPlanePixelSizeY();
    if (pitchX && pitchY) exif.pixelDimensions = ImageSize{*pitchX, *pitchY};
    // One missing value is enough to consult the side-car. An image with latitude and longitude
    // but no altitude takes all three from it; if no side-car can be opened, the two values stay
    // and hasGPSTags() is false.
    if (!exif.gpsLatitude || !exif.gpsLongitude || !exif.gpsAltitude)
      readGpsFromSidecar(imagePath, exif);
  } else {
    // Metadata that cannot be opened is no failure: the size is known by now, and a side-car may
    // still supply the position.
    readGpsFromSidecar(imagePath, exif);
  }
  return true;
}

// Tests presence, not value: a photo at latitude 0 or altitude 0 counts as tagged.
bool Photo::hasGPSTags() const { return exif.gpsLatitude && exif.gpsLongitude && exif.gpsAltitude; }

void Photo::clearPose() {
  poseCenter.reset();
  poseRotation.reset();
}

std::optional<double> Photo::depthFar() const {
  return depth.far == 0 ? std::nullopt : std::optional<double>(depth.far);
}

std::optional<double> Photo::resolutionAtMedianDepth() const {
  if (depth.median == 0 || !owner) return std::nullopt;
  const auto focal = owner->focalLengthInPixels();
  if (!focal) return std::nullopt;
  // A median depth of 100 and a focal length of 5000 pixels give 0.02 per pixel. With a
  // downsampling rate of 0.5 each remaining pixel covers twice the length, so the result becomes
  // 0.04. Without a block the first figure stands.
  double resolution = depth.median / *focal;
  const Block* block = owner->owner ? owner->owner->block : nullptr;
  if (block && block->photoDownsamplingRate()) resolution /= *block->photoDownsamplingRate();
  return resolution;
}

void Photo::setPoseCenterFromGPS() {
  if (!hasGPSTags()) return;
  KVT::Vec3 geodetic{*exif.gpsLatitude * kDegree, *exif.gpsLongitude * kDegree, *exif.gpsAltitude};
  // Has to happen before the step to earth-centred coordinates, which expects the height above the
  // ellipsoid. Where the geoid lies 48 m above the ellipsoid, an altitude of 100 m becomes 148 m.
  // The angles are in radians by now.
  if (!gpsAltitudeAboveEllipsoid()) geodetic = KVT::ellipsoidalHeightFromEGM96(geodetic);
  poseCenter = KVT::Ellipsoid().geodeticToECEF(geodetic);
  // Leaves hasCompletePose() false even if the photo had a full pose before.
  poseRotation.reset();
}

bool Photo::isImageReadable() const {
  int width = 0, height = 0;
  return KVT::readImageDimensions(imagePath, width, height);
}

bool Photo::isImageDecodable() const {
  KVT::RgbImage image;
  return KVT::loadImage(image, imagePath);
}

// Changes the path alone: size and EXIF values still describe the earlier image until they are
// read again. Without the check, nothing about the new file is verified.
bool Photo::setImagePath(const fs::path& path, bool checkSize) {
  if (checkSize && !sizeMatches(imageDimensions, path)) return false;
  imagePath = path;
  return true;
}

// The mask is measured against the photo's own size, not against the image file. Without the check
// an empty path is accepted too, which leaves the photo without a mask.
bool Photo::setMaskPath(const fs::path& path, bool checkSize) {
  if (checkSize && !sizeMatches(imageDimensions, path)) return false;
  maskPath = path;
  return true;
}

bool Photo::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  KVT::readChild(node, "Id", id, &context);
  readSize(node, "ImageDimensions", imageDimensions, context);
  // A missing "Exif" element is noted and leaves the EXIF values alone, and the remaining keys are
  // still read.
  if (const KVT::ptree* element = required(node, "Exif", context)) exif.readTree(*element, context);
  KVT::readChild(node, "Component", component, &context);
  const KVT::ptree* center = poseElement(node, "Center");
  // Unlike "Exif", an absent centre or rotation is not noted; it clears the value held before.
  poseCenter = center ? readPoint(*center, context) : std::nullopt;
  const KVT::ptree* rotation = poseElement(node, "Rotation");
  poseRotation =
      rotation ? std::optional<KVT::Matrix_3>(readRotation(*rotation, context)) : std::nullopt;
  KVT::readChild(node, "ImagePath", imagePath, &context);
  KVT::readChild(node, "MaskPath", maskPath, &context);
  KVT::readChild(node, "Depth.Near", depth.near, &context);
  KVT::readChild(node, "Depth.Median", depth.median, &context);
  KVT::readChild(node, "Depth.Far", depth.far, &context);
  return !context.failed();
}

void Photo::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "Id", static_cast<int>(id), &context);
  writeSize(node, "ImageDimensions", imageDimensions, context);
  // Added even when no field is set, because readTree() requires the element.
  exif.writeTree(node.add_child("Exif", KVT::ptree()), context);
  KVT::writeChild(node, "Component", static_cast<int>(component), &context);
  // Centre and rotation are written independently, so a photo placed from GPS stores a centre
  // without a rotation. Both go under "Pose", even if they were read from "Navigation".
  if (poseCenter) {
    KVT::ptree& center = node.add_child("Pose.Center", KVT::ptree());
    KVT::writeChild(center, "X", (*poseCenter)[0], &context);
    KVT::writeChild(center, "Y", (*poseCenter)[1], &context);
    KVT::writeChild(center, "Z", (*poseCenter)[2], &context);
  }
  if (poseRotation) {
    KVT::ptree& rotation = node.add_child("Pose.Rotation", KVT::ptree());
    for (int k = 0; k < 9; ++k)
      KVT::writeChild(rotation, kRotationKeys[k], (*poseRotation)(k / 3, k % 3), &context);
  }
  KVT::writeChild(node, "ImagePath", imagePath, &context);
  KVT::writeChild(node, "MaskPath", maskPath, &context);
  // The far depth decides for all three: while it is 0, near and median are not written either.
  if (depth.far > 0) {
    KVT::writeChild(node, "Depth.Near", depth.near, &context);
    KVT::writeChild(node, "Depth.Median", depth.median, &context);
    KVT::writeChild(node, "Depth.Far", depth.far, &context);
  }
}

}  // namespace MasterKernel
