/*
 * Simulates a flight over random ground and records what its photos would measure. The options are
 * checked first, then a builder adds cameras, poses with their photos, tie points and control
 * points, in that order, because points are found by projecting them through the cameras and poses
 * already in the block. All random draws come from one seeded generator, so adding, dropping or
 * reordering a draw changes everything drawn after it. A small fixed block of four photos is built
 * separately, without randomness.
 */
#include "testing/synthetic_block.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace lvx::testing {
namespace {

using KVT::operator+;
using KVT::operator-;
constexpr double kDegree = M_PI / 180;

KVT::Matrix_3 rotationX(double a) {
  return KVT::Matrix_3::fromRows(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a),
                                 std::cos(a));
}
KVT::Matrix_3 rotationY(double a) {
  return KVT::Matrix_3::fromRows(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0,
                                 std::cos(a));
}
KVT::Matrix_3 rotationZ(double a) {
  return KVT::Matrix_3::fromRows(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0,
                                 1);
}

void check(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("synthetic block: ") + what);
}

// Conditions state what must hold, so a NaN height, overlap, relief, noise or outlier fraction
// fails its comparison and is rejected. An overlap of 1 would put all photos of a strip, or all
// strips, in one place. Relief below the height keeps the ground under the cameras: with height
// 100 and relief 10 it lies 95 to 105 below them.
void checkOptions(const SyntheticBlockOptions& o) {
  check(o.strips > 0 && o.photosPerStrip > 0, "no photos");
  check(o.cameras > 0, "no cameras");
  check(o.tiePoints >= 0 && o.controlPoints >= 0, "negative point count");
  check(o.forwardOverlap >= 0 && o.forwardOverlap < 1, "forward overlap outside [0, 1)");
  check(o.sideOverlap >= 0 && o.sideOverlap < 1, "side overlap outside [0, 1)");
  check(o.height > 0, "height not positive");
  check(o.relief >= 0 && o.relief < o.height, "relief outside [0, height)");
  check(o.pixelNoise >= 0, "negative noise");
  check(o.outlierFraction >= 0 && o.outlierFraction <= 1, "outlier fraction outside [0, 1]");
  const KVT::CameraIntrinsics& c = o.intrinsics;
  check(c.width > 0 && c.height > 0 && c.focalLength > 0 && c.aspectRatio > 0,
        "camera without size or focal length");
}

// The camera of every photo looks down with its x axis along the flight; `back` flies the
// other way. The rows of a world-to-camera rotation are the camera axes in world coordinates.
KVT::Matrix_3 nadir(bool back) {
  // Turning back flips the x and y axes together, which keeps the determinant at 1; flipping x
  // alone would give a mirror image instead of a rotation.
  const double s = back ? -1 : 1;
  return KVT::Matrix_3::fromRows(s, 0, 0, 0, -s, 0, 0, 0, -1);
}

// Good for one build only, since build() moves the block out. It keeps a reference to the options,
// which must outlive it.
class Builder {
 public:
  explicit Builder(const SyntheticBlockOptions& o) : o_(o), random_(o.seed) {}

  SyntheticBlock build() {
    addCameras();
    addPoses();
    addPoints(o_.tiePoints, block_.calib.tiePoints, block_.tieTruth, true);
    addPoints(o_.controlPoints, block_.calib.controlPoints, block_.controlTruth, false);
    for (size_t k = 0; k < block_.calib.controlPoints.size(); ++k)
      block_.calib.controlPoints[k].name = "GCP " + std::to_string(k + 1);
    // Only tie points link photos; control points add no pairs. A point with three measures offers
    // three pairs, each with the smaller photo id first.
    for (const KVT::CalibPoint& point : block_.calib.tiePoints)
      for (size_t a = 0; a < point.measures.size(); ++a)
        for (size_t b = a + 1; b < point.measures.size(); ++b)
          block_.calib.pairs.insert(
              std::minmax(point.measures[a].photoId, point.measures[b].photoId));
    return std::move(block_);
  }

 private:
  double uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  void addCameras() {
    for (int32_t id = 0; id < o_.cameras; ++id) {
      KVT::Camera camera;
      // Assigns just the intrinsics part of the camera, leaving the id, mounting and name to the
      // lines below.
      static_cast<KVT::CameraIntrinsics&>(camera) = o_.intrinsics;
      camera.id = id;
      camera.mounting = o_.mounting;
      camera.name = "Photogroup " + std::to_string(id + 1);
      block_.calib.cameras.insert(camera);
    }
  }

  // Footprints on the mean ground, along and across the flight.
  double footprintLength() const {
    // With the default options this is 3000 * 100 / 2500 = 120 m, and the width across the flight
    // is 80 m.
    return o_.intrinsics.width * o_.height / o_.intrinsics.focalLength;
  }
  double footprintWidth() const {
    return o_.intrinsics.height * o_.height /
           (o_.intrinsics.focalLength * o_.intrinsics.aspectRatio);
  }

  void addPoses() {
    // By default photos are 0.2 * 120 = 24 m apart and strips 0.4 * 80 = 32 m apart.
    const double step = (1 - o_.forwardOverlap) * footprintLength();
    const double stripStep = (1 - o_.sideOverlap) * footprintWidth();
    const double jitter = o_.attitudeJitterDegrees * kDegree;
    const KVT::Matrix_3 mountingInverse = o_.mounting.rotation.transposed();
    int32_t id = 0;
    for (int strip = 0; strip < o_.strips; ++strip) {
      const bool back = strip % 2 == 1;
      for (int k = 0; k < o_.photosPerStrip; ++k, ++id) {
        // Ids follow the flight, positions follow the x axis. With ten photos per strip, photo 10
        // opens the second strip at place 9, beside photo 9, and photo 19 ends it at place 0.
        const int along = back ? o_.photosPerStrip - 1 - k : k;
        const KVT::Vec3 centre = o_.origin + KVT::Vec3{along * step, strip * stripStep, o_.height};
        const KVT::Matrix_3 turn = rotationX(uniform(-jitter, jitter)) *
                                   rotationY(uniform(-jitter, jitter)) *
                                   rotationZ(uniform(-jitter, jitter));
        // The camera maps X to Rc (X - C); through the mounting the pose needs the rotation
        // M^T Rc and the centre C - (M^T Rc)^T Mc.
        const KVT::Matrix_3 cameraRotation = turn * nadir(back);
        KVT::Pose pose;
        pose.id = id;
        pose.transform.rotation = mountingInverse * cameraRotation;
        // Uses the pose rotation set just above, so the two lines must keep their order. With an
        // identity mounting the pose centre is the camera centre.
        pose.transform.center = centre - pose.transform.rotation.transposed() * o_.mounting.center;
        pose.initialTransform = pose.transform;
        // Kept apart from the pose because a mounting with an offset moves the pose centre away
        // from the camera.
        cameraCentres_.push_back(centre);
        pose.label = "IMG_" + std::to_string(1000 + id);
        block_.calib.poses.insert(pose);

        KVT::Photo photo;
        photo.id = id;
        photo.cameraId = id % o_.cameras;
        photo.poseId = id;
        photo.imagePath = "photos/" + pose.label + ".JPG";
        photo.label = pose.label;
        block_.calib.photos.insert(photo);
      }
    }
    keypoints_.assign(block_.calib.photos.size(), 0);
    // The area reaches half a footprint beyond the outermost camera centres. By default x runs
    // from -60 to 9 * 24 + 60 = 276 and y from -40 to 2 * 32 + 40 = 104.
    ground_[0] = {-footprintLength() / 2, -footprintWidth() / 2};
    ground_[1] = {(o_.photosPerStrip - 1) * step + footprintLength() / 2,
                  (o_.strips - 1) * stripStep + footprintWidth() / 2};
  }

  // Appends `count` random ground points seen by two photos at least, with their measures.
  void addPoints(int count, std::vector<KVT::CalibPoint>& points,
                 std::vector<std::vector<MeasureTruth>>& truth, bool tie) {
    // Leaves room for noise: at 0.5 pixels the margin is 3.5, so exact x values in a 3000 pixel
    // wide photo lie between 3.5 and 2995.5.
    const double margin = 1 + 5 * o_.pixelNoise;
    const double width = o_.intrinsics.width, height = o_.intrinsics.height;
    // The distribution requires a positive deviation. The 1 is only a filler, as nothing is drawn
    // from it when the noise is zero.
    std::normal_distribution<double> noise(0, o_.pixelNoise > 0 ? o_.pixelNoise : 1);
    // A block whose photos barely overlap may not hold that many points seen twice.
    const long attempts = 1000L * (count + 1);
    // Farther than a footprint's diagonal, even a tilted photo cannot see the ground.
    const double reach = 2 * std::hypot(footprintLength(), footprintWidth());
    for (long attempt = 0; static_cast<int>(points.size()) < count; ++attempt) {
      check(attempt < attempts, "too few ground points are seen by two photos");
      KVT::CalibPoint point;
      point.position = o_.origin + KVT::Vec3{uniform(ground_[0][0], ground_[1][0]),
                                             uniform(ground_[0][1], ground_[1][1]),
                                             uniform(-o_.relief / 2, o_.relief / 2)};
      std::vector<MeasureTruth> exact;
      for (const KVT::Photo& photo : block_.calib.photos) {
        // Large blocks: only photos whose footprint may hold the point are worth projecting.
        const KVT::Vec3 offset = point.position - cameraCentres_[static_cast<size_t>(photo.id)];
        if (std::hypot(offset[0], offset[1]) > reach) continue;
        double depth = 0;
        const KVT::Vec2 pixel = block_.calib.projectWithPose(photo, point.position, depth);
        // A point behind the camera can still yield a pixel, hence the depth test. The negated
        // range test also drops a pixel that is NaN.
        if (depth <= 0 || !(pixel[0] >= margin && pixel[0] <= width - 1 - margin &&
                            pixel[1] >= margin && pixel[1] <= height - 1 - margin))
          continue;
        // Both lists grow together, so index j means the same measure in each. Noise and outliers
        // later change the measure but not the exact pixel.
        point.measures.push_back({-1, photo.id, pixel[0], pixel[1]});
        exact.push_back({pixel, false});
      }
      // Rejected before keypoint indices are given out, so the numbering in each photo has no
      // gaps.
      if (point.measures.size() < 2) continue;
      for (size_t j = 0; j < point.measures.size(); ++j) {
        KVT::ImageMeasure& m = point.measures[j];
        // Control point measures keep the index -1.
        if (tie) m.keypointIndex = keypoints_[static_cast<size_t>(m.photoId)]++;
        if (o_.pixelNoise > 0) {
          m.x += noise(random_);
          m.y += noise(random_);
        }
        // Decided separately for each measure, so the fraction is a probability and the actual
        // share varies. The random pixel replaces the noisy one.
        if (tie && o_.outlierFraction > 0 && uniform(0, 1) < o_.outlierFraction) {
          m.x = uniform(margin, width - 1 - margin);
          m.y = uniform(margin, height - 1 - margin);
          exact[j].outlier = true;
        }
      }
      // The first point sets both corners. Starting from the zeros in the block would stretch the
      // box to the world origin when the block lies far away. The box goes on growing from tie
      // points to control points.
      for (int i = 0; i < 3; ++i) {
        block_.lower[i] =
            bounded_ ? std::min(block_.lower[i], point.position[i]) : point.position[i];
        block_.upper[i] =
            bounded_ ? std::max(block_.upper[i], point.position[i]) : point.position[i];
      }
      bounded_ = true;
      points.push_back(std::move(point));
      truth.push_back(std::move(exact));
    }
  }

  const SyntheticBlockOptions& o_;
  std::mt19937 random_;
  SyntheticBlock block_;
  std::vector<KVT::Vec3> cameraCentres_;  // per photo id
  std::vector<int32_t> keypoints_;        // measures given so far, per photo (photo ids are 0..n-1)
  KVT::Vec2 ground_[2];                   // corners of the ground area, before the origin
  bool bounded_ = false;                  // whether lower and upper hold a point yet
};

}  // namespace

KVT::CameraIntrinsics syntheticIntrinsics() {
  KVT::CameraIntrinsics c;
  c.width = 3000;
  c.height = 2000;
  c.focalLength = 2500;
  // The centre of pixels numbered 0 to 2999 and 0 to 1999, that is (3000 - 1) / 2 and (2000 - 1) /
  // 2.
  c.principalPoint = {1499.5, 999.5};
  return c;
}

SyntheticBlock makeSyntheticBlock(const SyntheticBlockOptions& options) {
  checkOptions(options);
  return Builder(options).build();
}

KVT::Calib fourPhotosAlongX(std::int32_t firstPhotoId) {
  KVT::Calib at;
  KVT::Camera camera;
  camera.id = 0;
  camera.width = 1000;
  camera.height = 800;
  camera.focalLength = 1000;
  camera.principalPoint = {500, 400};
  at.cameras.insert(camera);
  for (int i = 0; i < 4; ++i) {
    KVT::Pose pose;
    pose.id = i;
    pose.transform = KVT::RigidTransform::identity();
    pose.transform.center = {2.0 * i, 0, 0};
    at.poses.insert(pose);
    KVT::Photo photo;
    // Only photo ids shift. With firstPhotoId 10, photo 12 uses pose 2, centred at x = 4.
    photo.id = firstPhotoId + i;
    photo.cameraId = 0;
    photo.poseId = i;
    at.photos.insert(photo);
  }
  return at;
}

}  // namespace lvx::testing
