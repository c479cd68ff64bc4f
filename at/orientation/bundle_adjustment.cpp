/*
 * Copies cameras, poses and points into flat parameter blocks, has solveBundleAdjustment work on
 * those copies, and writes the solved values back; the last two functions print reprojection error
 * statistics. The two entry points check the optimizer number and forward to the variant for a
 * whole AT or for plain lists. Position in a list links everything: an observation names its pose,
 * point and camera by index, and the write-back relies on the same order. Each negative result
 * returns before the write-back, so the caller's data stay as they were.
 */
#include "at/orientation/bundle_adjustment.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "at/base/reprojection.h"
#include "at/orientation/bundle_adjustment_internal.h"
#include "core/median.h"

namespace KVT {

namespace {

// The camera models the adjustment holds: no mounting, direct distortion, no skew, square pixels,
// a usable focal length. Prints the reason of a refusal.
bool checkCamera(const KVT::Camera& camera) {
  // Null means accepted. The tests form one chain, so a camera with both a skew and a bad focal
  // length reports only the skew.
  const char* error = nullptr;
  if (camera.mounting.rotation != KVT::Matrix_3::identity() ||
      camera.mounting.center != KVT::Vec3{0, 0, 0})
    error = "Error: subposes not implemented";
  else if (!camera.directDistortion)
    error = "Error: indirect distortion not implemented";
  else if (camera.skew != 0)
    error = "Error: skew not implemented";
  else if (camera.aspectRatio != 1)
    error = "Error: aspect ratio not implemented";
  else if (!(std::isfinite(camera.focalLength) && camera.focalLength > 0))
    error = "Error: the focal length of a camera is not a positive number";
  if (error) std::cout << error << std::endl;
  return error == nullptr;
}

// Slots: 0-1 principal point, 2 focal length, 3-5 K1 to K3, 6-7 P1 and P2. Mounting, skew and
// aspect ratio have no slot, so checkCamera has to accept the camera first.
CeresCamera packCamera(const KVT::Camera& c) {
  const KVT::Distortion& d = c.distortion;
  return {c.principalPoint[0], c.principalPoint[1], c.focalLength, d.K1, d.K2, d.K3, d.P1, d.P2};
}

// Must mirror the slots of packCamera. Fields without a slot keep their values in c.
void unpackCamera(const CeresCamera& p, KVT::Camera& c) {
  c.principalPoint = {p[0], p[1]};
  c.focalLength = p[2];
  c.distortion = {p[3], p[4], p[5], p[6], p[7]};
}

// Slots 0-2 hold the rotation as an angle-axis vector, 3-5 the centre itself, not a translation. A
// quarter turn about z packs as (0, 0, 1.5708).
CeresPose packPose(const KVT::RigidTransform& t) {
  const KVT::Vec3 w = rotationToAngleAxis(t.rotation);
  return {w[0], w[1], w[2], t.center[0], t.center[1], t.center[2]};
}

// The matrix is rebuilt from three numbers, so even an unchanged rotation can come back with
// different last digits.
void unpackPose(const CeresPose& p, KVT::RigidTransform& t) {
  t.rotation = angleAxisToRotation({p[0], p[1], p[2]});
  t.center = {p[3], p[4], p[5]};
}

}  // namespace

// The adapter takes the nine numbers column by column. Read by rows they would be the transpose,
// which is the inverse rotation and gives -w.
KVT::Vec3 rotationToAngleAxis(const KVT::Matrix_3& rotation) {
  KVT::Vec3 w{};
  ceres::RotationMatrixToAngleAxis(ceres::ColumnMajorAdapter3x3(rotation.data()), w.data());
  return w;
}

// Undoes rotationToAngleAxis up to rounding. The way back is not unique: a vector of length 3π/2
// about z gives a matrix whose vector has length π/2 about -z.
KVT::Matrix_3 angleAxisToRotation(const KVT::Vec3& angleAxis) {
  KVT::Matrix_3 r;
  ceres::AngleAxisToRotationMatrix(angleAxis.data(), ceres::ColumnMajorAdapter3x3(r.data()));
  return r;
}

int runBundleAdjustment(int optimizer, KVT::Calib& at, const BundleAdjustmentOptions& options,
                        int iterations, bool verbose) {
  if (optimizer != 0) {
    std::cout << "Unknown bundle optimizer" << std::endl;
    return -1;
  }
  return adjustWithCeres(at, options, iterations, verbose);
}

int runPoseBundleAdjustment(int optimizer, std::vector<KVT::RigidTransform>& poses,
                            std::vector<KVT::Vec3>& points, std::vector<KVT::Camera>& cameras,
                            const std::vector<PoseObservation>& observations,
                            const BundleAdjustmentOptions& options, int iterations, bool verbose) {
  if (optimizer != 0) {
    std::cout << "Unknown bundle optimizer" << std::endl;
    return -1;
  }
  return adjustPosesWithCeres(poses, points, cameras, observations, options, iterations, verbose);
}

int adjustWithCeres(KVT::Calib& at, const BundleAdjustmentOptions& options, int iterations,
                    bool verbose) {
  // Comes before the camera check, so an AT without points gives 0 even if it holds a camera that
  // would be refused.
  if (at.tiePoints.empty() && at.controlPoints.empty()) return 0;
  std::vector<CeresCamera> cameras;
  for (const KVT::Camera& camera : at.cameras) {
    if (!checkCamera(camera)) return -1;
    cameras.push_back(packCamera(camera));
  }
  std::vector<CeresPose> poses;
  for (const KVT::Pose& pose : at.poses) poses.push_back(packPose(pose.transform));

  std::vector<KVT::Vec3> points;
  std::vector<PoseObservation> observations;
  // Control points go first, so their count alone tells the solver which points they are.
  for (const std::vector<KVT::CalibPoint>* list : {&at.controlPoints, &at.tiePoints})
    for (const KVT::CalibPoint& point : *list) {
      for (const KVT::ImageMeasure& m : point.measures) {
        const auto photo = at.photos.find(m.photoId);
        // A missing photo yields the end iterators here, so it is never dereferenced and the one
        // test below covers all three lookups.
        const auto camera =
            photo == at.photos.end() ? at.cameras.end() : at.cameras.find(photo->cameraId);
        const auto pose = photo == at.photos.end() ? at.poses.end() : at.poses.find(photo->poseId);
        if (camera == at.cameras.end() || pose == at.poses.end()) {
          std::cout << "Error: an image measure names a photo without camera or pose" << std::endl;
          return -1;
        }
        // Ids become list positions: a pose stored third gets index 2 whatever its id.
        // points.size() is the index this point receives when it is pushed after the loop.
        observations.push_back({{m.x, m.y},
                                static_cast<int>(pose - at.poses.begin()),
                                static_cast<int>(points.size()),
                                static_cast<int>(camera - at.cameras.begin())});
      }
      // Pushed even without measures, since skipping one would shift every later point at the
      // write-back.
      points.push_back(point.position);
    }

  const int result = solveBundleAdjustment(poses, points, cameras, observations,
                                           at.controlPoints.size(), options, iterations, verbose);
  if (result < 0) return result;
  for (std::size_t i = 0; i < cameras.size(); ++i) unpackCamera(cameras[i], at.cameras[i]);
  for (std::size_t i = 0; i < poses.size(); ++i) unpackPose(poses[i], at.poses[i].transform);
  // With 3 control points, tie point 0 is points[3]. Control points are held fixed and need no
  // write-back.
  for (std::size_t i = 0; i < at.tiePoints.size(); ++i)
    at.tiePoints[i].position = points[at.controlPoints.size() + i];
  return result;
}

int adjustPosesWithCeres(std::vector<KVT::RigidTransform>& poses, std::vector<KVT::Vec3>& points,
                         std::vector<KVT::Camera>& cameras,
                         const std::vector<PoseObservation>& observations,
                         const BundleAdjustmentOptions& options, int iterations, bool verbose) {
  std::vector<CeresCamera> packedCameras;
  for (const KVT::Camera& camera : cameras) {
    if (!checkCamera(camera)) return -1;
    packedCameras.push_back(packCamera(camera));
  }
  std::vector<CeresPose> packedPoses;
  for (const KVT::RigidTransform& pose : poses) packedPoses.push_back(packPose(pose));
  // The solver gets a copy, so a negative result leaves the caller's points untouched.
  std::vector<KVT::Vec3> packedPoints = points;
  // The 0 is the number of control points: every point here is a tie point.
  const int result = solveBundleAdjustment(packedPoses, packedPoints, packedCameras, observations,
                                           0, options, iterations, verbose);
  if (result < 0) return result;
  for (std::size_t i = 0; i < cameras.size(); ++i) unpackCamera(packedCameras[i], cameras[i]);
  for (std::size_t i = 0; i < poses.size(); ++i) unpackPose(packedPoses[i], poses[i]);
  points = packedPoints;
  return result;
}

void printErrorStatistics(const KVT::Calib& at, const std::vector<KVT::CalibPoint>& points,
                          std::size_t start, std::vector<double>* statistics) {
  std::vector<double> errors;
  KVT::computeReprojectionErrors(at, points, errors);
  double low = 0, middle = 0, high = 0;
  // On an empty list min_element returns the end iterator, which must not be dereferenced; the
  // zeros above are printed instead.
  if (!errors.empty()) {
    low = *std::min_element(errors.begin(), errors.end());
    high = *std::max_element(errors.begin(), errors.end());
    middle = KVT::median(errors);
  }
  std::cout << "min=" << low << " ; median=" << middle << " ; max=" << high;
  if (statistics) {
    (*statistics)[start] = low;
    (*statistics)[start + 1] = middle;
    (*statistics)[start + 2] = high;
  }
}

void printReprojectionErrors(const KVT::Calib& at, std::vector<double>* statistics) {
  // resize zeroes only the slots it adds. A vector that already holds six values keeps the old
  // three for a list that is empty.
  if (statistics) statistics->resize(6, 0.0);
  if (!at.tiePoints.empty()) {
    std::cout << "  Tie points: ";
    printErrorStatistics(at, at.tiePoints, 0, statistics);
    std::cout << std::endl;
  }
  if (!at.controlPoints.empty()) {
    std::cout << "  Control points: ";
    printErrorStatistics(at, at.controlPoints, 3, statistics);
    std::cout << std::endl;
  }
}

}  // namespace KVT
