#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/property_tree.h"
#include "data/distortion.h"
#include "kernel/project/photo.h"

namespace KVT {
class Calib;
}

namespace MasterKernel {

class Block;
class Photogroups;

// Lens distortion of a photogroup as an AT result reports it.
struct PhotogroupDistortion {
  double K1 = 0, K2 = 0, K3 = 0, P1 = 0, P2 = 0;
  bool direct = true;

  bool operator==(const PhotogroupDistortion& o) const {
    return K1 == o.K1 && K2 == o.K2 && K3 == o.K3 && P1 == o.P1 && P2 == o.P2 && direct == o.direct;
  }
};

// Warning bits of a photogroup (warningFlags) and the texts the photo set page shows for them.
enum PhotogroupWarning : int {
  kWarningDimensionsDifferFromExif = 1,
  kWarningPortrait = 2,
  kWarningFocal35mmDiffers = 4,
  kWarningFocalDiffers = 8,
  kWarningSensorDiffers = 16,
  kWarningNonNetworkPath = 32,
  kWarningIncompleteGps = 64,
};
const char* photogroupWarningText(int bit);
// Shown in place of the warnings for a photogroup without focal length.
extern const char* const kMissingCameraText;

// The photos of one camera, image size and folder, with that camera's interior orientation
// (sizes and focal lengths in millimetres unless named in pixels). It owns its photos.
class Photogroup {
 public:
  explicit Photogroup(Photogroups* owner = nullptr) : owner(owner) {}
  // A deep copy: every photo is copied with its Id and owned by the copy.
  Photogroup(const Photogroup& other);
  Photogroup& operator=(const Photogroup&) = delete;
  virtual ~Photogroup() = default;

  // Takes the other's owner, identity, description and camera; its own photos are deleted, and
  // with `withPhotos` copies of the other's take their place.
  void copyFrom(const Photogroup& other, bool withPhotos);

  // An empty photogroup accepts any photo; otherwise the photo needs the same image size, the
  // same EXIF camera values and a folder that is the photogroup's on disk.
  bool acceptsPhoto(const Photo& photo) const;
  // The same with the photo's folder already identified (device and inode), so that placing a
  // photo among many photogroups examines its folder once.
  using FolderIdentity = std::pair<unsigned long long, unsigned long long>;
  bool acceptsPhoto(const Photo& photo, const std::optional<FolderIdentity>& photoFolder) const;
  static std::optional<FolderIdentity> folderIdentity(const std::filesystem::path& folder);
  // Appends a copy of the photo; with an owner it takes the owner's next photo Id.
  Photo* addPhotoCopy(const Photo& photo);
  // Adopts a photo (its Id kept), for moving photos between photogroups.
  Photo* adoptPhoto(std::unique_ptr<Photo> photo);
  std::unique_ptr<Photo> releasePhoto(const Photo* photo);
  bool removePhoto(const Photo* photo);
  // Deletes every held photo of the set, from the last to the first; returns how many.
  std::size_t removePhotos(std::set<const Photo*>& photos);
  void deletePhotos() { photos_.clear(); }
  Photo* findPhotoById(int32_t id) const;
  void setComponent(int32_t component);
  std::size_t photoCountInComponent(int32_t component) const;
  const std::vector<std::unique_ptr<Photo>>& photos() const { return photos_; }

  // "Photogroup <n>" (its position in its list, from 1) unless it has a name; "Photogroup" out
  // of a list.
  std::string displayName() const;

  // Camera values. The founding photo gives the EXIF summary, the image size, the folder, the
  // sensor size of its focal-plane resolution (a size outside 1 to 100 mm is a broken tag and is
  // left out) and the camera database's values for its make and model.
  void initFromPhoto(const Photo& photo);
  bool applyCameraDefaults();
  bool hasSensorSize() const { return sensorSize && *sensorSize > 0; }
  // From the sensor size and focal length in millimetres, else FocalLengthPixel, else the 35 mm
  // equivalent of the EXIF summary (on the long side of the 35 mm frame at the photos' aspect);
  // unset without the largest image dimension where needed.
  std::optional<double> focalLengthInPixels() const;
  bool hasFocalLength() const;
  std::optional<double> focalLength35mmEq() const;
  // Without a focal length in pixels: which values the photogroup lacks and why, for the refusal
  // of an AT submission. Empty when it has one.
  std::string missingFocalLengthText() const;
  // Sets the focal length back from pixels: in millimetres when the sensor size and the largest
  // image dimension are both greater than 0, else as FocalLengthPixel.
  void setFocalLengthInPixels(std::optional<double> focal);
  KVT::Vec2 principalPointOrCenter() const;
  bool hasSameCameraAs(const Photogroup& other) const;
  int warningFlags() const;

  // The "Photogroup" entry of the block file: missing keys are noted in the context and keep
  // their defaults; every "Photo" child becomes a photo of this photogroup. False when the
  // context has failed.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  Photogroups* owner;
  int32_t id = -1;
  std::string name;  // UTF-8
  std::string description;
  PhotoExif exifSummary;
  std::filesystem::path directory;
  std::optional<ImageSize> imageDimensions;
  std::optional<double> sensorSizeDb;
  std::optional<double> sensorSizeExif;
  std::optional<double> sensorSize;
  std::optional<double> focalLengthDb;
  std::optional<double> focalLength;
  std::optional<PhotogroupDistortion> distortion;
  std::optional<double> focalLengthPixel;
  std::optional<KVT::Vec2> principalPoint;

 private:
  // The larger image dimension, truncated; 0 without image size.
  double maxDimension() const;
  // The long side of the 35 mm frame at this photogroup's aspect, that its 35 mm equivalent
  // focal length refers to (36 mm for 3:2 photos).
  double fullFrameLongSide() const;
  // The identity of `directory`, kept with the path it was found for.
  std::optional<FolderIdentity> directoryIdentity() const;

  mutable std::optional<std::pair<std::filesystem::path, std::optional<FolderIdentity>>>
      directoryIdentity_;
  std::vector<std::unique_ptr<Photo>> photos_;
};

// The photogroups of a block, in order: places new photos, hands out photo and photogroup Ids,
// splits photogroups, counts photos, and reads and writes the "Photogroups" entry.
class Photogroups {
 public:
  explicit Photogroups(Block* block = nullptr) : block(block) {}
  Photogroups(const Photogroups&) = delete;
  // A deep copy of the list and its counters; each copied photogroup's owner is this list, and
  // the block stays this list's own.
  Photogroups& operator=(const Photogroups& other);
  // Exchanges the photogroups and counters of two lists; each list keeps its block.
  void swap(Photogroups& other);
  virtual ~Photogroups() = default;

  // Reads the photo's size and metadata and places it in the first photogroup that accepts it,
  // or in a new one. Null when that photogroup already holds a file of the same name.
  Photo* addPhoto(const std::filesystem::path& imagePath);
  // Appends a photogroup owned by this list (for readers and tests).
  Photogroup* appendPhotogroup();
  // One photogroup per photo for each listed photogroup of two photos or more, named
  // "<name> - <k>"; then every empty photogroup is removed. The list is emptied.
  void ungroup(std::vector<Photogroup*>& listed);
  bool removeEmptyPhotogroups();
  bool removePhotogroup(const Photogroup* photogroup);
  std::size_t removePhotos(std::set<const Photo*>& photos);
  Photo* findPhotoById(int32_t id) const;
  Photogroup* findPhotogroupById(int32_t id) const;
  int32_t nextPhotoId();
  int32_t nextPhotogroupId();

  std::size_t numPhotos() const;
  std::size_t numPhotosWithCenter() const;
  std::size_t numPhotosWithPose() const;
  std::size_t numPhotosInComponent(int32_t component) const;
  std::size_t numPhotosWithCenterInComponent(int32_t component) const;
  std::size_t numPhotosWithPoseInComponent(int32_t component) const;
  std::size_t componentCount() const;
  bool hasIncompletePhotogroup() const;

  // Appends one photogroup per "Photogroup" child; the Id counters stay as they are. False when
  // the context has failed.
  bool readTree(const KVT::ptree& node, KVT::ReadingContext& context);
  void writeTree(KVT::ptree& node, KVT::WritingContext& context) const;

  const std::vector<std::unique_ptr<Photogroup>>& list() const { return photogroups_; }

  // Replaces the list by one photogroup per camera of an AT data set (same Id, focal length in
  // pixels, principal point, image size, distortion) holding the photos of that camera with
  // their Ids, masks of matching size, and poses (the prior centre or rotation where the pose
  // has none); with `readMetadata` the photos' metadata is read from their images (see
  // at_results_v1.cpp).
  void fromCalib(const KVT::Calib& calib, bool readMetadata);

  Block* block;

 private:
  void resetCounters();

  std::vector<std::unique_ptr<Photogroup>> photogroups_;
  int32_t nextPhotoId_ = -1;
  int32_t nextPhotogroupId_ = -1;
};

}  // namespace MasterKernel
