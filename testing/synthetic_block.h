#pragma once

// A synthetic aerial block with known truth, for the tests and benchmarks of the AT code: strips
// of photos over a ground with relief, its cameras, poses and photos, tie points and control
// points at their true positions, and every image measure beside the exact pixel it stands for.

#include <cstdint>
#include <vector>

#include "core/rigid_transform.h"
#include "data/calib.h"
#include "data/camera.h"

namespace lvx::testing {

// 3000 x 2000 pixels, focal length 2500 pixels, principal point at the image centre, no
// distortion.
KVT::CameraIntrinsics syntheticIntrinsics();

struct SyntheticBlockOptions {
  // Flight: `strips` parallel strips of `photosPerStrip` photos each, flown back and forth along
  // the world x axis, the image x axis along the flight, `height` metres above the mean ground.
  int strips = 3;
  int photosPerStrip = 10;
  double height = 100;
  double forwardOverlap = 0.8;  // share of a footprint's length seen again by the next photo
  double sideOverlap = 0.6;     // share of a footprint's width seen again by the next strip
  // Each photo is tilted from nadir and turned about its optical axis by random angles of at most
  // this many degrees, so that no two rotations are alike.
  double attitudeJitterDegrees = 2;

  // Cameras: `cameras` photogroups with these intrinsics, the photos given to them in turn.
  int cameras = 1;
  KVT::CameraIntrinsics intrinsics = syntheticIntrinsics();
  // From a pose's frame to its camera's frame. The poses are chosen so that the cameras still
  // look down, whatever the mounting.
  KVT::RigidTransform mounting = KVT::RigidTransform::identity();

  // Scene: ground points at random heights within +-relief/2 of the mean ground (z = 0). Every
  // tie point and every control point is seen by two photos at least.
  int tiePoints = 2000;
  int controlPoints = 0;
  double relief = 10;
  // Added to every world position (points and pose centres): an ECEF-sized offset tests the
  // numerics of far-off coordinates.
  KVT::Vec3 origin{0, 0, 0};

  // Measures: Gaussian noise of this standard deviation in pixels on every measure, and this share
  // of the tie point measures moved to a random pixel of their photo (outliers). Points are
  // measured only where their exact pixel lies at least 1 + 5 sigma inside the image.
  double pixelNoise = 0;
  double outlierFraction = 0;
  uint32_t seed = 1;
};

// The truth behind one image measure of a point.
struct MeasureTruth {
  KVT::Vec2 pixel{0, 0};  // the exact projection of the true position
  bool outlier = false;   // the measure is a random pixel, unrelated to the point
};

struct SyntheticBlock {
  // Cameras, true poses (current and initial transforms alike), photos ("photos/IMG_<id>.JPG",
  // photo i uses pose i), the pairs of photos that share a tie point, and the points at their
  // true positions with the measures as given (noisy, outliers included). Each measure carries
  // its position in its photo's list of measures as keypoint index.
  KVT::Calib calib;
  // Beside calib.tiePoints[i].measures[j] and calib.controlPoints[i].measures[j].
  std::vector<std::vector<MeasureTruth>> tieTruth;
  std::vector<std::vector<MeasureTruth>> controlTruth;
  // The smallest box holding every tie and control point, in world coordinates.
  KVT::Vec3 lower{0, 0, 0};
  KVT::Vec3 upper{0, 0, 0};
};

// The block the options describe; the same options always give the same block. Throws
// std::invalid_argument for options that describe no block (no photos or cameras, a negative
// count, an overlap outside [0, 1), a height that is not positive).
SyntheticBlock makeSyntheticBlock(const SyntheticBlockOptions& options = {});

// Four photos 2 m apart along x, looking down the z axis, on one camera of 1000 x 800 pixels
// (focal length 1000 pixels, principal point at the centre): poses 0 to 3, photos
// `firstPhotoId` to `firstPhotoId` + 3.
KVT::Calib fourPhotosAlongX(std::int32_t firstPhotoId);

}  // namespace lvx::testing
