/*
 * Groups photos that share a camera, an image size and a folder, and keeps for each group the
 * optics its photos have in common. `Photogroups` owns the groups and each group owns its photos.
 * Both levels point back through `owner`, which every copy, swap or move has to set anew. A new
 * photo is offered to the groups in order and founds one when none accepts it; the new group then
 * takes its sensor size and focal length from EXIF and the camera database. Focal length questions
 * go through `focalLengthInPixels`, which picks the best source at hand. Id counters below 0 are
 * worked out again from the Ids in use.
 */
#include "kernel/project/photogroup.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include <sys/stat.h>

#include "kernel/project/camera_database.h"
#include "kernel/project/model_functions.h"

namespace MasterKernel {

namespace fs = std::filesystem;

const char* const kMissingCameraText =
    "Sensor size (sensor's largest dimension) and/or focal length are missing.";

// Takes one bit, not a combination: several flags at once match no case and give an empty text.
// The results are string literals, so the caller frees nothing.
const char* photogroupWarningText(int bit) {
  switch (bit) {
    case kWarningDimensionsDifferFromExif:
      return "Actual image dimensions differ from EXIF information, photos were probably rotated "
             "or cropped.";
    case kWarningPortrait:
      return "Photos have portrait orientation. Photos were rotated or camera's auto-rotation was "
             "not deactivated. This may affect precision and performance.";
    case kWarningFocal35mmDiffers:
      return "35 mm equivalent focal length differs from EXIF information by more than 15%.";
    case kWarningFocalDiffers:
      return "Focal length differs from EXIF information by more than 15%.";
    case kWarningSensorDiffers:
      return "Sensor size differs from EXIF information by more than 15%.";
    case kWarningNonNetworkPath:
      return "Some photos have a non-UNC file path, they will not be accessible from another "
             "computer.";
    case kWarningIncompleteGps:
      return "Some photos have GPS tags with latitude and longitude coordinates but without "
             "altitude. Incomplete GPS tags are ignored.";
    default:
      return "";
  }
}

namespace {

// More than 15 % apart, either way.
bool differ(double a, double b) { return a > b * 1.15 || b > a * 1.15; }

// A sensor size from the focal-plane tags outside this range is a broken tag, not a camera.
constexpr double kSmallestSensor = 1;   // millimetres
constexpr double kLargestSensor = 100;  // millimetres

// The long side of the 35 mm frame that a 35 mm equivalent focal length refers to, at the photo's
// aspect (long side over short side): equivalents are taken on the frame's diagonal (43.27 mm),
// so this is 36 mm for 3:2 photos and 34.6 mm for 4:3 ones.
double longSideOfFullFrame(double width, double height) {
  // The long side takes aspect / sqrt(aspect² + 1) of a diagonal: 0.8 for 4:3, and 0.8 × 43.27 =
  // 34.6 mm. Both sides must be above 0, which `fullFrameLongSide` checks first.
  const double aspect = std::max(width, height) / std::min(width, height);
  return std::hypot(36.0, 24.0) * aspect / std::hypot(aspect, 1.0);
}

// Two absent values count as equal, an absent and a present one as different.
template <typename T>
bool sameOptional(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The next free Id: the counter when it runs, else one above the largest Id in use; when that
// would pass the 32-bit range, the smallest Id nobody uses.
template <typename Ids>
int32_t nextId(int32_t& counter, const Ids& forEachId) {
  if (counter < 0) {
    // Wider than an Id, so that adding 1 to the largest one cannot overflow. Starting at -1 makes
    // the first Id 0 when there are none; with 0, 1 and 5 in use the result is 6.
    int64_t largest = -1;
    forEachId([&largest](int32_t id) { largest = std::max<int64_t>(largest, id); });
    counter =
        largest < std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(largest + 1) : -1;
    if (counter < 0) {
      std::set<int32_t> used;
      forEachId([&used](int32_t id) { used.insert(id); });
      counter = 0;
      while (used.count(counter)) ++counter;
    }
  }
  const int32_t id = counter;
  // Passing the largest 32-bit value would overflow, so the counter goes to -1 instead and the
  // next call looks at the Ids in use again.
  counter = counter < std::numeric_limits<int32_t>::max() ? counter + 1 : -1;
  return id;
}

// Notes a missing element in the context and returns null, so the caller can go on with the rest.
// The pointer leads into `node` and lives no longer than it.
const KVT::ptree* required(const KVT::ptree& node, const std::string& key,
                           KVT::ReadingContext& context) {
  const auto child = node.get_child_optional(key);
  if (!child) KVT::reportMissing(node, key, &context);
  return child ? &*child : nullptr;
}

// An absent value writes no element, which keeps it apart from a value of 0 when the tree is read.
template <typename T>
void writeOptional(KVT::ptree& node, const std::string& key, const std::optional<T>& value,
                   KVT::WritingContext& context) {
  if (value) KVT::writeChild(node, key, *value, &context);
}

}  // namespace

// `copyFrom` sets `owner` to the other group's list, although the copy is not in that list. Code
// that puts the copy into a list must set `owner` itself, as `Photogroups::operator=` does.
Photogroup::Photogroup(const Photogroup& other) : owner(nullptr) { copyFrom(other, true); }

// Replaces everything, the Id included, so a copy that joins the same list needs a new Id. `other`
// must be another object: the photos held here are destroyed before its photos are copied.
void Photogroup::copyFrom(const Photogroup& other, bool withPhotos) {
  owner = other.owner;
  id = other.id;
  name = other.name;
  description = other.description;
  exifSummary = other.exifSummary;
  directory = other.directory;
  imageDimensions = other.imageDimensions;
  sensorSizeDb = other.sensorSizeDb;
  sensorSizeExif = other.sensorSizeExif;
  sensorSize = other.sensorSize;
  focalLengthDb = other.focalLengthDb;
  focalLength = other.focalLength;
  distortion = other.distortion;
  focalLengthPixel = other.focalLengthPixel;
  principalPoint = other.principalPoint;
  photos_.clear();
  if (!withPhotos) return;
  for (const auto& photo : other.photos_) {
    auto copy = std::make_unique<Photo>(*photo);
    // Each copy must point to the group that now holds it, since `Photogroups::removePhotos` finds
    // the group through this pointer.
    copy->owner = this;
    photos_.push_back(std::move(copy));
  }
}

// Asks the file system for the photo's folder on every call. A loop over many groups should look
// the folder up once and use the other overload, as `addPhoto` does.
bool Photogroup::acceptsPhoto(const Photo& photo) const {
  return acceptsPhoto(photo, folderIdentity(photo.imagePath.parent_path()));
}

bool Photogroup::acceptsPhoto(const Photo& photo,
                              const std::optional<FolderIdentity>& photoFolder) const {
  if (photos_.empty()) return true;
  // An unknown size matches nothing, so a photo without one never joins a group that already holds
  // photos.
  if (!imageDimensions || !photo.imageDimensions || *imageDimensions != *photo.imageDimensions)
    return false;
  const PhotoExif& mine = exifSummary;
  const PhotoExif& theirs = photo.exif;
  // The values are compared exactly: zoom photos taken at 18 mm and at 24 mm go to different
  // groups, because one group has one focal length.
  if (!sameOptional(mine.make, theirs.make) || !sameOptional(mine.model, theirs.model) ||
      !sameOptional(mine.pixelDimensions, theirs.pixelDimensions) ||
      !sameOptional(mine.focalLength, theirs.focalLength) ||
      !sameOptional(mine.focalLength35mmEq, theirs.focalLength35mmEq))
    return false;
  // The same folder on disk, however it is spelt; a folder that cannot be examined matches none.
  const auto mineFolder = directoryIdentity();
  return mineFolder && photoFolder && *mineFolder == *photoFolder;
}

// Device and inode numbers identify a folder whatever its path looks like. `stat` follows symbolic
// links, so a link to a folder equals the folder itself. An empty path, as from a bare file name,
// gives none.
std::optional<Photogroup::FolderIdentity> Photogroup::folderIdentity(const fs::path& folder) {
  struct stat info {};
  if (folder.empty() || ::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FolderIdentity{static_cast<unsigned long long>(info.st_dev),
                        static_cast<unsigned long long>(info.st_ino)};
}

std::optional<Photogroup::FolderIdentity> Photogroup::directoryIdentity() const {
  // The answer is kept with the path it was found for and looked up again when `directory` has
  // changed. A failed lookup is kept too, so an unreachable folder is not asked about for each
  // photo.
  if (!directoryIdentity_ || directoryIdentity_->first != directory)
    directoryIdentity_.emplace(directory, folderIdentity(directory));
  return directoryIdentity_->second;
}

// Inside a list the copy gets a new Id; in a group without an owner it keeps the one it had. The
// returned pointer stays valid while the group grows, because the vector holds pointers and not
// the photos.
Photo* Photogroup::addPhotoCopy(const Photo& photo) {
  auto copy = std::make_unique<Photo>(photo);
  copy->owner = this;
  if (owner) copy->id = owner->nextPhotoId();
  photos_.push_back(std::move(copy));
  return photos_.back().get();
}

// Takes the photo over with its Id and its address unchanged; `ungroup` relies on this to move
// photos without invalidating pointers to them. `photo` must not be null.
Photo* Photogroup::adoptPhoto(std::unique_ptr<Photo> photo) {
  photo->owner = this;
  photos_.push_back(std::move(photo));
  return photos_.back().get();
}

// Returns null when the group does not hold the photo. The released photo still names this group
// as its owner until `adoptPhoto` changes that.
std::unique_ptr<Photo> Photogroup::releasePhoto(const Photo* photo) {
  const auto found = std::find_if(photos_.begin(), photos_.end(),
                                  [photo](const auto& held) { return held.get() == photo; });
  if (found == photos_.end()) return nullptr;
  // Taken out before the erase, which would otherwise destroy the photo.
  std::unique_ptr<Photo> released = std::move(*found);
  photos_.erase(found);
  return released;
}

// The released photo is destroyed at the end of this line, so `photo` must not be used after a
// true result.
bool Photogroup::removePhoto(const Photo* photo) { return releasePhoto(photo) != nullptr; }

std::size_t Photogroup::removePhotos(std::set<const Photo*>& photos) {
  std::size_t removed = 0;
  // Goes from the back so that an erase does not shift the indexes still to be visited. The test
  // `i-- > 0` ends the loop without taking the unsigned index below 0.
  for (std::size_t i = photos_.size(); i-- > 0;) {
    if (photos.count(photos_[i].get())) {
      photos_.erase(photos_.begin() + static_cast<std::ptrdiff_t>(i));
      ++removed;
    }
  }
  // The set is emptied completely, including photos that belong to other groups, since its removed
  // entries now point to destroyed objects.
  photos.clear();
  return removed;
}

Photo* Photogroup::findPhotoById(int32_t photoId) const {
  for (const auto& photo : photos_)
    if (photo->id == photoId) return photo.get();
  return nullptr;
}

void Photogroup::setComponent(int32_t component) {
  for (const auto& photo : photos_) photo->component = component;
}

std::size_t Photogroup::photoCountInComponent(int32_t component) const {
  return static_cast<std::size_t>(
      std::count_if(photos_.begin(), photos_.end(),
                    [component](const auto& p) { return p->component == component; }));
}

// A group without a name is numbered by its place in the list, so the second one reads "Photogroup
// 2" and becomes "Photogroup 1" when the first is removed. Outside a list there is no number.
std::string Photogroup::displayName() const {
  if (!name.empty()) return name;
  if (owner) {
    const auto& list = owner->list();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].get() == this) return "Photogroup " + std::to_string(i + 1);
  }
  return "Photogroup";
}

// Meant for a new group: a sensor size that cannot be worked out here is left as it was, not
// cleared.
void Photogroup::initFromPhoto(const Photo& photo) {
  exifSummary = photo.exif;
  // Time and position belong to the single photo, not to the group, so they are dropped from the
  // summary.
  exifSummary.dateTimeOriginal.reset();
  exifSummary.gpsLatitude.reset();
  exifSummary.gpsLongitude.reset();
  exifSummary.gpsAltitude.reset();
  imageDimensions = photo.imageDimensions;
  directory = photo.imagePath.parent_path();
  if (exifSummary.pixelDimensions && imageDimensions) {
    // The longer side in millimetres: 6000 × 4000 pixels of 0.004 mm give 24 and 16, hence 24.
    // Pixels of 0.04 mm would give 240, which is out of range and leaves the value unset.
    const double size = std::max(imageDimensions->width * exifSummary.pixelDimensions->width,
                                 imageDimensions->height * exifSummary.pixelDimensions->height);
    if (size >= kSmallestSensor && size <= kLargestSensor) sensorSizeExif = size;
  }
  // The database is asked by make and model together, so a photo that lacks one of them gets no
  // value from it.
  if (exifSummary.make && exifSummary.model) {
    const CameraDatabase& database = CameraDatabase::instance();
    sensorSizeDb = database.findSensorSize(*exifSummary.make, *exifSummary.model);
    focalLengthDb = database.findFocalLength(*exifSummary.make, *exifSummary.model);
  }
}

// The later assignment wins, so the database goes before EXIF for both values. A sensor size
// already set survives when neither source has one, while the focal length is replaced in every
// case, even by none. Returns true when both are present afterwards.
bool Photogroup::applyCameraDefaults() {
  if (sensorSizeExif) sensorSize = sensorSizeExif;
  if (sensorSizeDb) sensorSize = sensorSizeDb;
  focalLength = exifSummary.focalLength;
  if (focalLengthDb) focalLength = focalLengthDb;
  return sensorSize && focalLength;
}

// 0 means that the size is unknown, and callers test for it before dividing.
double Photogroup::maxDimension() const {
  if (!imageDimensions) return 0;
  const double m = std::max(imageDimensions->width, imageDimensions->height);
  return m > 0 ? std::floor(m) : 0;
}

// Tries three sources in turn: the focal length in millimetres with the sensor size, the one
// stored in pixels, then the 35 mm equivalent from EXIF. With 6000 pixels, 18 mm on a 24 mm sensor
// gives 6000 × 18 / 24 = 4500.
std::optional<double> Photogroup::focalLengthInPixels() const {
  const double m = maxDimension();
  if (m > 0 && hasSensorSize() && focalLength && *focalLength > 0)
    return m * *focalLength / *sensorSize;
  if (focalLengthPixel) return focalLengthPixel;
  // For a 3:2 photo 6000 pixels wide, an equivalent of 27 mm gives 6000 × 27 / 36 = 4500.
  if (m > 0 && exifSummary.focalLength35mmEq && *exifSummary.focalLength35mmEq > 0)
    return m * *exifSummary.focalLength35mmEq / fullFrameLongSide();
  return std::nullopt;
}

double Photogroup::fullFrameLongSide() const {
  // Without a usable size the 3:2 value is returned, which also keeps a side of 0 out of the
  // division.
  if (!imageDimensions || imageDimensions->width <= 0 || imageDimensions->height <= 0) return 36;
  return longSideOfFullFrame(imageDimensions->width, imageDimensions->height);
}

bool Photogroup::hasFocalLength() const {
  const auto focal = focalLengthInPixels();
  // The stored pixel value is handed out unchecked, so it may be 0 or less and is tested here.
  return focal && *focal > 0;
}

std::optional<double> Photogroup::focalLength35mmEq() const {
  const auto focal = focalLengthInPixels();
  const double m = maxDimension();
  if (!focal || m == 0) return std::nullopt;
  // The reverse of the step in `focalLengthInPixels`: 4500 × 36 / 6000 = 27 mm.
  return *focal * fullFrameLongSide() / m;
}

// Leaves the value in one place, in millimetres when the sensor and image sizes are known, else in
// pixels. For 4500 pixels, a 24 mm sensor and a 6000 pixel side it stores 18 mm.
void Photogroup::setFocalLengthInPixels(std::optional<double> focal) {
  const double m = maxDimension();
  if (focal && hasSensorSize() && m > 0) {
    focalLength = *sensorSize * *focal / m;
    focalLengthPixel.reset();
  } else {
    // The millimetre value has to go, because `focalLengthInPixels` would prefer it to the new
    // pixel value once a sensor size is known. Passing none clears both, after which the EXIF
    // equivalent may still answer.
    focalLength.reset();
    focalLengthPixel = focal;
  }
}

// Returns an empty text when nothing is missing. An unknown image size is reported alone, since no
// focal length in pixels can be derived from millimetres without it.
std::string Photogroup::missingFocalLengthText() const {
  if (hasFocalLength()) return {};
  const std::string group = displayName();
  if (maxDimension() == 0) return group + " has no image size: its photos cannot be read.";
  const bool sensor = hasSensorSize();
  const bool focal = focalLength && *focalLength > 0;
  const bool named = exifSummary.make && exifSummary.model;
  // What the camera database lacks, then what the photos lack.
  std::string cause;
  if (!sensor && named)
    cause = (sensorSizeDb ? "the camera database gives no sensor size for \""
                          : "the camera database does not know \"") +
            exifSummary.cameraName() + "\"";
  std::vector<std::string> absent;
  if (!focal) absent.insert(absent.end(), {"no focal length", "no 35 mm equivalent"});
  if (!sensor && !sensorSizeExif) absent.push_back("no focal-plane resolution");
  if (!sensor && !named) absent.push_back("no camera model");
  // Joins the parts into one phrase, with " and " before the last. With no focal length, sensor
  // size or camera model it reads "its photos give no focal length, no 35 mm equivalent, no
  // focal-plane resolution and no camera model".
  for (std::size_t i = 0; i < absent.size(); ++i)
    cause += (i == 0 ? (cause.empty() ? "its photos give " : " and its photos give ")
              : i + 1 == absent.size() ? " and "
                                       : ", ") +
             absent[i];
  const char* what = !focal && !sensor ? "a focal length and a sensor size"
                     : focal           ? "a sensor size"
                                       : "a focal length";
  return group + " lacks " + what + (cause.empty() ? "" : ": " + cause) + ".";
}

KVT::Vec2 Photogroup::principalPointOrCenter() const {
  if (principalPoint) return *principalPoint;
  // Pixels are counted from 0, so a width of 61 has its centre at 30.
  if (imageDimensions) return {(imageDimensions->width - 1) / 2, (imageDimensions->height - 1) / 2};
  return {0, 0};
}

// Both names must be present: two groups of unknown camera do not count as the same camera, unlike
// in `acceptsPhoto`, where two absent names match.
bool Photogroup::hasSameCameraAs(const Photogroup& other) const {
  const PhotoExif& a = exifSummary;
  const PhotoExif& b = other.exifSummary;
  return a.make && b.make && *a.make == *b.make && a.model && b.model && *a.model == *b.model;
}

int Photogroup::warningFlags() const {
  int flags = 0;
  const PhotoExif& exif = exifSummary;
  if (imageDimensions && exif.imageDimensions &&
      (imageDimensions->width != exif.imageDimensions->width ||
       imageDimensions->height != exif.imageDimensions->height))
    flags |= kWarningDimensionsDifferFromExif;
  if (imageDimensions && imageDimensions->height > imageDimensions->width)
    flags |= kWarningPortrait;
  const double m = maxDimension();
  // Both focal lengths are brought to pixels before they are compared. At 6000 × 4000, 18 mm on a
  // 24 mm sensor is 4500; an equivalent of 27 mm gives 4500 too, while 35 mm gives 5833, above
  // 4500 × 1.15 = 5175, and sets the bit.
  if (exif.focalLength35mmEq && hasSensorSize() && focalLength && *focalLength > 0 &&
      differ(m * *focalLength / *sensorSize, m * *exif.focalLength35mmEq / fullFrameLongSide()))
    flags |= kWarningFocal35mmDiffers;
  // Being far from one of the two references is enough, even when the other one agrees.
  if (focalLength && ((focalLengthDb && differ(*focalLength, *focalLengthDb)) ||
                      (exif.focalLength && differ(*focalLength, *exif.focalLength))))
    flags |= kWarningFocalDiffers;
  if (sensorSize && ((sensorSizeDb && differ(*sensorSize, *sensorSizeDb)) ||
                     (sensorSizeExif && differ(*sensorSize, *sensorSizeExif))))
    flags |= kWarningSensorDiffers;
  for (const auto& photo : photos_) {
    // One local path sets the bit; the file system is not asked again for the others.
    if (!(flags & kWarningNonNetworkPath) &&
        (!isNetworkPath(photo->imagePath) || !isNetworkPath(photo->maskPath)))
      flags |= kWarningNonNetworkPath;
    // A photo that already has a position does not need its GPS tags, so it raises no warning.
    if (!photo->poseCenter && photo->exif.gpsLatitude && photo->exif.gpsLongitude &&
        !photo->exif.gpsAltitude)
      flags |= kWarningIncompleteGps;
  }
  return flags;
}

// Reading goes on after a bad value, and the result is asked of the context at the end. Photos are
// added to those already held, so the group should be empty before.
bool Photogroup::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  KVT::readChild(node, "Id", id, &context);
  KVT::readUserText(node, "Name", name, &context);
  KVT::readUserText(node, "Description", description, &context);
  KVT::readChild(node, "Directory", directory, &context);
  if (const auto size = node.get_child_optional("ImageDimensions")) {
    ImageSize value;
    KVT::readChild(*size, "Width", value.width, &context);
    KVT::readChild(*size, "Height", value.height, &context);
    imageDimensions = value;
  } else {
    // Clears a size left from before, so that an absent element reads as unknown. "Distortion" and
    // "PrincipalPoint" are treated the same way.
    imageDimensions.reset();
  }
  KVT::readChild(node, "SensorSizeDb", sensorSizeDb, &context);
  KVT::readChild(node, "SensorSizeExif", sensorSizeExif, &context);
  KVT::readChild(node, "SensorSize", sensorSize, &context);
  KVT::readChild(node, "FocalLength", focalLength, &context);
  KVT::readChild(node, "FocalLengthDb", focalLengthDb, &context);
  if (const auto element = node.get_child_optional("Distortion")) {
    PhotogroupDistortion value;
    KVT::readChild(*element, "K1", value.K1, &context);
    KVT::readChild(*element, "K2", value.K2, &context);
    KVT::readChild(*element, "K3", value.K3, &context);
    KVT::readChild(*element, "P1", value.P1, &context);
    KVT::readChild(*element, "P2", value.P2, &context);
    KVT::readChild(*element, "Direct", value.direct, &context);
    distortion = value;
  } else {
    distortion.reset();
  }
  KVT::readChild(node, "FocalLengthPixel", focalLengthPixel, &context);
  if (const auto element = node.get_child_optional("PrincipalPoint")) {
    KVT::Vec2 value{0, 0};
    KVT::readChild(*element, "X", value[0], &context);
    KVT::readChild(*element, "Y", value[1], &context);
    principalPoint = value;
  } else {
    principalPoint.reset();
  }
  if (const KVT::ptree* element = required(node, "Exif", context))
    exifSummary.readTree(*element, context);
  // "Photo" repeats, and a lookup by name would find just the first, so the children are walked in
  // order. A photo that fails to read is still added; the failure stays in the context.
  for (const auto& [key, child] : node) {
    if (key != "Photo") continue;
    auto photo = std::make_unique<Photo>();
    photo->owner = this;
    photo->readTree(child, context);
    photos_.push_back(std::move(photo));
  }
  return !context.failed();
}

// Uses the tag names that `readTree` looks up, so a change to one has to be made in both.
void Photogroup::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  KVT::writeChild(node, "Id", static_cast<int>(id), &context);
  KVT::writeChild(node, "Name", name, &context);
  KVT::writeChild(node, "Description", description, &context);
  KVT::writeChild(node, "Directory", directory, &context);
  if (imageDimensions) {
    KVT::ptree& size = node.add_child("ImageDimensions", KVT::ptree());
    KVT::writeChild(size, "Width", imageDimensions->width, &context);
    KVT::writeChild(size, "Height", imageDimensions->height, &context);
  }
  writeOptional(node, "SensorSizeDb", sensorSizeDb, context);
  writeOptional(node, "SensorSizeExif", sensorSizeExif, context);
  writeOptional(node, "SensorSize", sensorSize, context);
  writeOptional(node, "FocalLength", focalLength, context);
  writeOptional(node, "FocalLengthDb", focalLengthDb, context);
  if (distortion) {
    KVT::ptree& element = node.add_child("Distortion", KVT::ptree());
    KVT::writeChild(element, "K1", distortion->K1, &context);
    KVT::writeChild(element, "K2", distortion->K2, &context);
    KVT::writeChild(element, "K3", distortion->K3, &context);
    KVT::writeChild(element, "P1", distortion->P1, &context);
    KVT::writeChild(element, "P2", distortion->P2, &context);
    KVT::writeChild(element, "Direct", distortion->direct, &context);
  }
  writeOptional(node, "FocalLengthPixel", focalLengthPixel, context);
  if (principalPoint) {
    KVT::ptree& element = node.add_child("PrincipalPoint", KVT::ptree());
    KVT::writeChild(element, "X", (*principalPoint)[0], &context);
    KVT::writeChild(element, "Y", (*principalPoint)[1], &context);
  }
  // Written even when it has no values, because `readTree` reports a missing "Exif".
  exifSummary.writeTree(node.add_child("Exif", KVT::ptree()), context);
  for (const auto& photo : photos_)
    photo->writeTree(node.add_child("Photo", KVT::ptree()), context);
}

Photogroups& Photogroups::operator=(const Photogroups& other) {
  // Without this check, assigning a list to itself would destroy its groups before they were
  // copied.
  if (this == &other) return *this;
  photogroups_.clear();
  for (const auto& photogroup : other.photogroups_) {
    auto copy = std::make_unique<Photogroup>(*photogroup);
    copy->owner = this;
    photogroups_.push_back(std::move(copy));
  }
  // The copies keep their Ids, so the counters that go with those Ids are taken over as well.
  nextPhotoId_ = other.nextPhotoId_;
  nextPhotogroupId_ = other.nextPhotogroupId_;
  return *this;
}

// The groups change lists without being copied, so pointers to groups and photos stay valid. Just
// the `owner` of each group has to be corrected; photos still belong to the same group objects.
void Photogroups::swap(Photogroups& other) {
  photogroups_.swap(other.photogroups_);
  std::swap(nextPhotoId_, other.nextPhotoId_);
  std::swap(nextPhotogroupId_, other.nextPhotogroupId_);
  for (const auto& photogroup : photogroups_) photogroup->owner = this;
  for (const auto& photogroup : other.photogroups_) photogroup->owner = &other;
}

// The group has no Id of its own choosing yet: `addPhoto` and `ungroup` give it one, and
// `readTree` takes it from the file.
Photogroup* Photogroups::appendPhotogroup() {
  photogroups_.push_back(std::make_unique<Photogroup>(this));
  return photogroups_.back().get();
}

// Returns null when the first group that accepts the photo already holds its file name; later
// groups are not tried. Groups with photos accept nothing from another folder, so comparing names
// is enough there.
Photo* Photogroups::addPhoto(const fs::path& imagePath) {
  const Photo photo(imagePath);
  const fs::path fileName = imagePath.filename();
  const auto folder = Photogroup::folderIdentity(imagePath.parent_path());
  for (const auto& photogroup : photogroups_) {
    if (!photogroup->acceptsPhoto(photo, folder)) continue;
    for (const auto& held : photogroup->photos())
      if (held->imagePath.filename() == fileName) return nullptr;
    return photogroup->addPhotoCopy(photo);
  }
  Photogroup* founded = appendPhotogroup();
  founded->id = nextPhotogroupId();
  // The order matters: `initFromPhoto` fills in the EXIF and database values that
  // `applyCameraDefaults` then chooses from.
  founded->initFromPhoto(photo);
  founded->applyCameraDefaults();
  return founded->addPhotoCopy(photo);
}

void Photogroups::ungroup(std::vector<Photogroup*>& listed) {
  for (Photogroup* source : listed) {
    if (source->photos().size() < 2) continue;
    // A separate list of pointers is needed because `releasePhoto` below shortens the vector that
    // would be walked.
    std::vector<const Photo*> photos;
    for (const auto& photo : source->photos()) photos.push_back(photo.get());
    int k = 0;
    for (const Photo* photo : photos) {
      ++k;
      Photogroup* single = appendPhotogroup();
      // Each new group starts with the source's optics and description; the copied owner and Id
      // are then set anew.
      single->copyFrom(*source, false);
      single->owner = this;
      single->id = nextPhotogroupId();
      // "Roof" with two photos becomes "Roof - 1" and "Roof - 2". A group without a name stays so
      // and is numbered by `displayName`.
      single->name =
          source->name.empty() ? std::string() : source->name + " - " + std::to_string(k);
      single->adoptPhoto(source->releasePhoto(photo));
    }
  }
  // The emptied sources are destroyed here, along with groups that were empty before, so the
  // pointers in `listed` are dropped next.
  removeEmptyPhotogroups();
  listed.clear();
}

bool Photogroups::removeEmptyPhotogroups() {
  const auto before = photogroups_.size();
  photogroups_.erase(std::remove_if(photogroups_.begin(), photogroups_.end(),
                                    [](const auto& p) { return p->photos().empty(); }),
                     photogroups_.end());
  // The counters are reset even when nothing was removed; the result tells whether a group went.
  resetCounters();
  return photogroups_.size() != before;
}

bool Photogroups::removePhotogroup(const Photogroup* photogroup) {
  const auto found = std::find_if(photogroups_.begin(), photogroups_.end(),
                                  [photogroup](const auto& p) { return p.get() == photogroup; });
  if (found == photogroups_.end()) return false;
  photogroups_.erase(found);
  resetCounters();
  return true;
}

// The photos must still exist, since each one's `owner` is read. Those of another list are passed
// over but leave the set too. Groups that become empty stay until `removeEmptyPhotogroups` is
// called.
std::size_t Photogroups::removePhotos(std::set<const Photo*>& photos) {
  std::size_t removed = 0;
  for (const Photo* photo : photos)
    if (photo->owner && photo->owner->owner == this && photo->owner->removePhoto(photo)) ++removed;
  photos.clear();
  return removed;
}

Photo* Photogroups::findPhotoById(int32_t id) const {
  for (const auto& photogroup : photogroups_)
    if (Photo* photo = photogroup->findPhotoById(id)) return photo;
  return nullptr;
}

Photogroup* Photogroups::findPhotogroupById(int32_t id) const {
  for (const auto& photogroup : photogroups_)
    if (photogroup->id == id) return photogroup.get();
  return nullptr;
}

int32_t Photogroups::nextPhotoId() {
  return nextId(nextPhotoId_, [this](const auto& visit) {
    for (const auto& photogroup : photogroups_)
      for (const auto& photo : photogroup->photos()) visit(photo->id);
  });
}

int32_t Photogroups::nextPhotogroupId() {
  return nextId(nextPhotogroupId_, [this](const auto& visit) {
    for (const auto& photogroup : photogroups_) visit(photogroup->id);
  });
}

// Makes the next Id follow from the Ids still in use: after removing group 5 from groups 0 to 5,
// the next group gets 5 again.
void Photogroups::resetCounters() {
  nextPhotoId_ = -1;
  nextPhotogroupId_ = -1;
}

namespace {

template <typename Predicate>
std::size_t countPhotos(const std::vector<std::unique_ptr<Photogroup>>& photogroups,
                        Predicate predicate) {
  std::size_t count = 0;
  for (const auto& photogroup : photogroups)
    for (const auto& photo : photogroup->photos()) count += predicate(*photo) ? 1 : 0;
  return count;
}

}  // namespace

std::size_t Photogroups::numPhotos() const {
  return countPhotos(photogroups_, [](const Photo&) { return true; });
}
std::size_t Photogroups::numPhotosWithCenter() const {
  return countPhotos(photogroups_, [](const Photo& p) { return p.hasPoseCenter(); });
}
std::size_t Photogroups::numPhotosWithPose() const {
  return countPhotos(photogroups_, [](const Photo& p) { return p.hasCompletePose(); });
}
std::size_t Photogroups::numPhotosInComponent(int32_t c) const {
  return countPhotos(photogroups_, [c](const Photo& p) { return p.component == c; });
}
std::size_t Photogroups::numPhotosWithCenterInComponent(int32_t c) const {
  return countPhotos(photogroups_,
                     [c](const Photo& p) { return p.component == c && p.hasPoseCenter(); });
}
std::size_t Photogroups::numPhotosWithPoseInComponent(int32_t c) const {
  return countPhotos(photogroups_,
                     [c](const Photo& p) { return p.component == c && p.hasCompletePose(); });
}

std::size_t Photogroups::componentCount() const {
  // A set, so a component number shared by many photos counts once.
  std::set<int32_t> components;
  for (const auto& photogroup : photogroups_)
    for (const auto& photo : photogroup->photos()) components.insert(photo->component);
  return components.size();
}

// False for a list without groups.
bool Photogroups::hasIncompletePhotogroup() const {
  return std::any_of(photogroups_.begin(), photogroups_.end(),
                     [](const auto& p) { return !p->hasFocalLength(); });
}

// Adds to the groups already held. A group is appended before it is read, so one with a bad value
// stays in the list and the caller must look at the result.
bool Photogroups::readTree(const KVT::ptree& node, KVT::ReadingContext& context) {
  for (const auto& [key, child] : node)
    if (key == "Photogroup") appendPhotogroup()->readTree(child, context);
  return !context.failed();
}

void Photogroups::writeTree(KVT::ptree& node, KVT::WritingContext& context) const {
  for (const auto& photogroup : photogroups_)
    photogroup->writeTree(node.add_child("Photogroup", KVT::ptree()), context);
}

}  // namespace MasterKernel
