/*
 * Moves AT results between the AT file, a KVT::Calib and the block's photos, and caches the pairs
 * and tie points. loadCalibration reads the sections that a mask asks for, and applyCalibration
 * writes poses and camera parameters into the photogroups. loadTiePoints fills the cache on first
 * need, cleanTiePoints trims it and marks the file dirty, and saveATFile writes it out. After the
 * file is replaced from elsewhere, clearATCache has to run, or the old cache and counts stay in
 * use.
 */
#include <chrono>
#include <exception>
#include <string>
#include <system_error>

#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

// False also when the status cannot be taken.
bool fileExists(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code error;
  // The error_code overload reports a failed status here instead of throwing, and && reads the
  // error after status has set it.
  return fs::exists(fs::status(path, error)) && !error;
}

}  // namespace

// Refuses when the project has no file, even if an AT file is there. The time is logged after a
// successful load alone.
bool Block_private::loadCalibration(KVT::Calib& calib, std::uint32_t mask) {
  const Project* project = owner->parentProject();
  if (!project || !project->hasFile()) return false;
  const fs::path path = owner->atFilePath();
  if (!fileExists(path)) return false;
  const auto start = std::chrono::steady_clock::now();
  if (!calib.load(path, mask, false)) return false;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string line = std::string(mask == KVT::Calib::kAllSections ? "All calib loaded in "
                                                                        : "Calib part loaded in ") +
                           std::to_string(elapsed.count()) + "ms";
  KernelCallbacks::log(KernelCallbacks::kNote, line.c_str());
  return true;
}

// Takes each photo out of component 1 first and puts it back if the data set holds a usable pose
// for it. With clearPoses false, a photo that gets none keeps its old centre and rotation but
// stays in component 0.
void Block_private::applyCalibration(const KVT::Calib& calib, bool clearPoses) {
  for (const auto& photogroup : owner->photogroups().list()) {
    for (const auto& photo : photogroup->photos()) {
      photo->component = 0;
      if (clearPoses) {
        photo->poseCenter.reset();
        photo->poseRotation.reset();
      }
      const auto calibPhoto = calib.photos.find(photo->id);
      if (calibPhoto == calib.photos.end()) continue;
      const auto pose = calib.poses.find(calibPhoto->poseId);
      if (pose == calib.poses.end()) continue;
      const KVT::RigidTransform& transform = pose->transform;
      // Either zero value marks the pose as unusable; an all-zero matrix is no rotation at all.
      if (transform.center == KVT::Vec3{0, 0, 0} || transform.rotation.isZero()) continue;
      photo->poseCenter = transform.center;
      photo->poseRotation = transform.rotation;
      photo->component = 1;
      photo->depth.near = calibPhoto->nearDepth;
      photo->depth.median = calibPhoto->medianDepth;
      photo->depth.far = calibPhoto->farDepth;
    }
    // Matched by photogroup id and applied even if none of the photos got a pose. Without a match
    // the photogroup keeps its parameters.
    const auto camera = calib.cameras.find(photogroup->id);
    if (camera == calib.cameras.end()) continue;
    photogroup->principalPoint = camera->principalPoint;
    photogroup->setFocalLengthInPixels(camera->focalLength);
    photogroup->distortion = PhotogroupDistortion{camera->distortion.K1, camera->distortion.K2,
                                                  camera->distortion.K3, camera->distortion.P1,
                                                  camera->distortion.P2, camera->directDistortion};
  }
}

// True means that both caches are set. A missing file counts as success with empty lists, while a
// file that cannot be read gives false.
bool Block_private::loadTiePoints() {
  if (pairs_ && tiePoints_) return true;
  try {
    const fs::path path = owner->atFilePath();
    if (fileExists(path)) {
      KVT::Calib calib;
      if (!calib.load(path, KVT::Calib::kPairs | KVT::Calib::kTiePoints, false)) return false;
      pairs_ = std::move(calib.pairs);
      tiePoints_ = std::move(calib.tiePoints);
    } else {
      pairs_.emplace();
      tiePoints_.emplace();
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool Block_private::readATFileCounts() {
  bool exists = false;
  try {
    exists = fileExists(owner->atFilePath());
  } catch (const std::exception&) {
    return false;
  }
  if (!exists) {
    pairCount_ = 0;
    tiePointCount_ = 0;
    return true;
  }
  std::array<std::uint64_t, 6> counts{};
  // Entry 3 is the number of pairs and entry 5 that of tie points, taken without loading either
  // section.
  if (!KVT::Calib().loadCalibInfos(owner->atFilePath(), counts)) return false;
  // The header's counts are bounded by the reader; a count past 32 bits would be a damaged file.
  if (counts[3] > UINT32_MAX || counts[5] > UINT32_MAX) return false;
  pairCount_ = static_cast<std::uint32_t>(counts[3]);
  tiePointCount_ = static_cast<std::uint32_t>(counts[5]);
  return true;
}

std::uint32_t Block_private::tiePointCount() {
  if (tiePointCount_) return *tiePointCount_;
  if (tiePoints_) {
    tiePointCount_ = static_cast<std::uint32_t>(tiePoints_->size());
    return *tiePointCount_;
  }
  // The 0 for an unreadable file is not cached, so the next call tries again.
  if (!readATFileCounts()) return 0;
  return *tiePointCount_;
}

bool Block_private::saveATFile() {
  if (!atFileDirty) return true;
  // The save below replaces the file, so pairs and tie points not yet in memory have to be read
  // from it first.
  if (!loadTiePoints()) return false;
  KVT::Calib calib;
  calib.pairs = *pairs_;
  calib.tiePoints = *tiePoints_;
  // Just pairs and tie points are filled in, so the other sections are written empty.
  if (!calib.save(owner->atFilePath(), KVT::Calib::kAllSections)) return false;
  atFileDirty = false;
  return true;
}

// Leaves atFileDirty alone, so unsaved changes to the cache have to be saved before this call.
void Block_private::clearATCache() {
  minRes.reset();
  medRes.reset();
  maxRes.reset();
  enuOrigin.reset();
  tiePoints_.reset();
  pairs_.reset();
  tiePointCount_.reset();
  pairCount_.reset();
}

void Block_private::cleanTiePoints() {
  if (!loadTiePoints()) return;
  KVT::Calib calib;
  // Uses the full mode, so that photos without a pose keep their tie points.
  photogroupsToCalib(owner->photogroups(), calib, false);
  calib.pairs = std::move(*pairs_);
  calib.tiePoints = std::move(*tiePoints_);
  bool changed = calib.removePairsOfMissingPhotos();
  if (calib.removeMeasuresOfMissingPhotos()) {
    calib.removeTiePointsWithFewMeasures(2);
    changed = true;
  }
  // Moved back before the early return, since the moves above took the contents out of the cache.
  pairs_ = std::move(calib.pairs);
  tiePoints_ = std::move(calib.tiePoints);
  if (!changed) return;
  pairCount_ = static_cast<std::uint32_t>(pairs_->size());
  tiePointCount_ = static_cast<std::uint32_t>(tiePoints_->size());
  atFileDirty = true;
  owner->setModified(true);
}

}  // namespace MasterKernel
