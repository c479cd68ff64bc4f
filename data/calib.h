#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/affine3.h"
#include "core/rigid_transform.h"
#include "data/camera.h"
#include "data/indexed_vector.h"
#include "data/plain_forms.h"

namespace KVT {

// The pose of a photo: `transform` maps world points into the photo frame. A rotation of nine
// zeros means the photo has no orientation yet.
struct Pose {
  RigidTransform transform;
  int32_t id = -1;
  RigidTransform initialTransform;  // zeros when not set
  std::string label;

  bool operator==(const Pose& o) const {
    return transform == o.transform && id == o.id && initialTransform == o.initialTransform &&
           label == o.label;
  }
  bool operator!=(const Pose& o) const { return !(*this == o); }
};

struct Photo {
  int32_t id = -1;
  int32_t cameraId = -1;
  int32_t poseId = -1;
  std::filesystem::path imagePath;          // absolute, or relative to the base directory
  std::filesystem::path maskPath;           // empty: the camera's mask
  std::filesystem::path keypointsFileName;  // relative to the base directory
  std::string label;
  std::array<double, 3> factors{1, 1, 1};
  double extraFactor = 1;
  // Depths of the scene seen by the photo; 0 when not computed.
  double nearDepth = 0;
  double medianDepth = 0;
  double farDepth = 0;

  bool operator==(const Photo& o) const;
  bool operator!=(const Photo& o) const { return !(*this == o); }
};

// One image observation of a point, in pixels.
struct ImageMeasure {
  int32_t keypointIndex = -1;  // -1: not tied to a keypoint
  int32_t photoId = -1;
  double x = 0;
  double y = 0;

  bool operator==(const ImageMeasure& o) const {
    return keypointIndex == o.keypointIndex && photoId == o.photoId && x == o.x && y == o.y;
  }
};

// A control point or tie point.
struct CalibPoint {
  Vec3 position{0, 0, 0};
  std::vector<ImageMeasure> measures;
  std::array<uint8_t, 3> flags{0, 0, 0};
  std::string name;

  bool operator==(const CalibPoint& o) const {
    return position == o.position && measures == o.measures && flags == o.flags && name == o.name;
  }
};

// The aerotriangulation data set. Its six sections are chosen by a bit mask.
class Calib {
 public:
  enum Section : uint32_t {
    kCameras = 1,  // with the downsampling rate
    kPoses = 2,
    kPhotos = 4,
    kPairs = 8,
    kControlPoints = 16,
    kTiePoints = 32,
    kAllSections = 63,
  };

  double downsamplingRate = 1;
  IndexedVector<Camera> cameras;
  IndexedVector<Pose> poses;
  IndexedVector<Photo> photos;
  std::set<std::pair<int32_t, int32_t>> pairs;  // photo ids, smaller first
  std::vector<CalibPoint> controlPoints;
  std::vector<CalibPoint> tiePoints;
  std::filesystem::path baseDirectory;  // relative photo paths are resolved against it

  // Empties the selected sections; the camera bit also resets the downsampling rate to 1.
  void clear(uint32_t mask);
  // "<n> cameras. <n> poses. <n> photos. <n> pairs. <n> control points. <n> tie points." for the
  // selected sections, then a line end.
  void printSummary(std::ostream& out, uint32_t mask) const;

  // Every id table maps each element's id to that element; every photo's camera and pose, both
  // photos of every pair and the photo of every measure exist.
  bool isConsistent() const;
  // Some pose, every camera with a focal length and every pose with a rotation.
  bool isOriented() const;
  // Every pose centre, read as ECEF, lies between -1000 m and 10000 m of height on WGS84.
  bool hasGeocentricPoses() const;

  // Whether the pixel lies inside the photo's image (0 < x < width, 0 <= y < height) in front of
  // the camera. False when the photo's camera is missing.
  bool isMeasureInImage(const Photo& photo, const Vec2& pixel, double depth) const;
  // Pixel of a world point in the photo, through its pose (or initial pose) and camera; `depth`
  // receives the depth. A photo whose pose or camera is missing gives NaN with depth -infinity,
  // which every caller rejects as behind the camera.
  Vec2 projectWithPose(const Photo& photo, const Vec3& point, double& depth) const;
  Vec2 projectWithInitialPose(const Photo& photo, const Vec3& point, double& depth) const;

  // The photo's 3x4 projection K [R_m | -R_m C_m] [R | -R C] (camera matrix, mounting, pose),
  // mapping world points to homogeneous undistorted pixels; nothing when its camera or pose is
  // missing.
  std::optional<KVT::Affine_3> projectionMatrix(const Photo& photo) const;

  std::filesystem::path absoluteImagePath(const Photo& photo) const;
  std::filesystem::path keypointsFilePath(const Photo& photo) const;
  // The photo's own mask, else its camera's, else empty.
  std::filesystem::path photoMaskPath(const Photo& photo) const;
  std::filesystem::path maskFilePath(const Photo& photo) const;

  // Cleaning; each returns whether it changed something.
  bool removePairsOfMissingPhotos();
  bool removeMeasuresOfMissingPhotos();
  bool removeCamerasWithoutPhotos();
  bool removeTiePointsWithFewMeasures(size_t minMeasures);
  bool removeControlPointsWithFewMeasures(size_t minMeasures);

  // Fills near, median and far depths of the photos whose far depth is 0 from the tie and
  // control points they see (in parallel, one photo per iteration).
  void computePhotoDepthRanges(double margin, double quantile);

  // AT files (data/at_file.h); each prints what it reads or writes on the standard output and its
  // failures as data/at_file.h says. Loading clears the selected sections first, so unselected
  // ones keep their content.
  bool load(const std::filesystem::path& path, uint32_t mask, bool validate);
  // The six section counts of a file (cameras, poses, photos, pairs, control points, tie points).
  bool loadCalibInfos(const std::filesystem::path& path, std::array<uint64_t, 6>& counts) const;
  bool save(const std::filesystem::path& path, uint32_t mask) const;
  // The version-4 content (header lines and binary body) on an open stream, then the summary.
  bool writeBinary(std::ostream& out, uint32_t mask) const;
  // The version of an AT file from its first lines (2, or the number after "#Version"); -1 and
  // "Bad header" when they are not an AT header.
  static int readTextHeader(std::istream& in);
};

}  // namespace KVT
