#pragma once

// A project whose block holds an aerotriangulated synthetic aerial survey (photos with poses and
// depths, tie points in the block's AT file), for the tests of the reconstruction's preparation
// data and layout. No image file is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/path_utils.h"
#include "geodesy/ellipsoid.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_testing.h"
#include "kernel/project/project.h"
#include "testing/synthetic_block.h"
#include "testing/temp_dir.h"

namespace lvx::testing {

struct PreparedProject {
  // Placed: the survey is carried to the globe at latitude 45.5 and longitude 6.25 (earth-centred
  // positions, local up along the ellipsoid normal) and the block is georeferenced.
  explicit PreparedProject(bool placed = false, SyntheticBlockOptions options = smallSurvey())
      : survey(makeSyntheticBlock(options)) {
    KVT::Calib at = survey.calib;
    at.computePhotoDepthRanges(1.1, 0.01);
    if (placed) placeOnTheGlobe(at, KVT::Matrix_3::identity(), 0);
    build(at, placed);
  }

  // A project of that AT (poses, depths and tie points already set), georeferenced or not.
  PreparedProject(const KVT::Calib& at, bool georeferenced) { build(at, georeferenced); }

  // Carries the AT to the East-North-Up frame at latitude 45.5 and longitude 6.25: a point x goes
  // to the earth-centred position of upright x + (0, 0, height), camera rotations R to R upright^T
  // E.
  static constexpr double kLatitude = 45.5, kLongitude = 6.25;
  static void placeOnTheGlobe(KVT::Calib& at, const KVT::Matrix_3& upright, double height) {
    constexpr double kDegree = 3.14159265358979323846 / 180;
    const KVT::Ellipsoid ellipsoid;
    const KVT::RigidTransform toECEF =
        ellipsoid.enuToECEF(kLatitude * kDegree, kLongitude * kDegree);
    const KVT::Matrix_3 east = KVT::enuRotation(kLatitude * kDegree, kLongitude * kDegree);
    const auto carry = [&](const KVT::Vec3& x) {
      return toECEF.apply(KVT::operator+(upright* x, KVT::Vec3{0, 0, height}));
    };
    for (KVT::CalibPoint& point : at.tiePoints) point.position = carry(point.position);
    for (KVT::Pose& pose : at.poses)
      for (KVT::RigidTransform* t : {&pose.transform, &pose.initialTransform}) {
        t->center = carry(t->center);
        t->rotation = t->rotation * upright.transposed() * east;
      }
  }

  // Two strips of five photos 100 m above a ground of 10 m relief, 600 tie points.
  static SyntheticBlockOptions smallSurvey() {
    SyntheticBlockOptions options;
    options.strips = 2;
    options.photosPerStrip = 5;
    options.tiePoints = 600;
    return options;
  }

  TempDir dir;
  MasterKernel::Project project;
  MasterKernel::Block* block = nullptr;
  SyntheticBlock survey;
  KVT::Calib world;  // the block's AT as given to it (earth-centred when placed)

 private:
  void build(const KVT::Calib& at, bool georeferenced) {
    project.setFilePath(dir / "P.lvp");
    block = project.addBlock(std::make_unique<MasterKernel::Block>(&project, "B"));
    if (georeferenced) block->setPositioningLevel(MasterKernel::PositioningLevel::Georeferenced);
    std::map<std::int32_t, std::vector<std::int32_t>> photosOfCamera;
    for (const KVT::Photo& photo : at.photos) photosOfCamera[photo.cameraId].push_back(photo.id);
    for (const KVT::Camera& camera : at.cameras)
      addPhotogroup(*block, camera.id,
                    MasterKernel::ImageSize{static_cast<double>(camera.width),
                                            static_cast<double>(camera.height)},
                    camera.focalLength, photosOfCamera[camera.id]);
    block->applyCalibration(at, false);
    KVT::Calib points;
    points.pairs = at.pairs;
    points.tiePoints = at.tiePoints;
    EXPECT_TRUE(KVT::makeDirectories(block->atFilePath().parent_path()));
    EXPECT_TRUE(points.save(block->atFilePath(), KVT::Calib::kAllSections));
    world = at;
  }
};

// The block's median photo resolution, from which the layout derives its sizes.
inline double medianResolution(MasterKernel::Block& block) {
  double low = 0, median = 0, high = 0;
  block.resolutions(low, median, high);
  return median;
}

// Routes the kernel's save requests to `project` while it lives, as the desktop program does, and
// gives the callbacks back as they were.
class ProjectSaveRequests {
 public:
  explicit ProjectSaveRequests(MasterKernel::Project& project)
      : saved_(MasterKernel::KernelCallbacks::instance()) {
    MasterKernel::KernelCallbacks& callbacks = MasterKernel::KernelCallbacks::instance();
    callbacks.saveRequestFunction = [](void* user) {
      return static_cast<MasterKernel::Project*>(user)->save().ok();
    };
    callbacks.saveRequestUser = &project;
  }
  ~ProjectSaveRequests() { MasterKernel::KernelCallbacks::instance() = saved_; }
  ProjectSaveRequests(const ProjectSaveRequests&) = delete;
  ProjectSaveRequests& operator=(const ProjectSaveRequests&) = delete;

 private:
  const MasterKernel::KernelCallbacks saved_;
};

}  // namespace lvx::testing
