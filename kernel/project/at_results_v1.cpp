// Photogroups and block folders of version "1.0" projects, brought into the current layout.
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/digest.h"
#include "core/file_ops.h"
#include "core/path_utils.h"
#include "jobs/at_params.h"
#include "jobs/kernel_callbacks.h"
#include "kernel/project/block.h"
#include "kernel/project/block_private.h"
#include "kernel/project/photogroup.h"
#include "kernel/project/project.h"

namespace MasterKernel {

namespace fs = std::filesystem;

namespace {

bool pathExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool isZero(const KVT::Vec3& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// The options of the keypoint extraction that made the old keypoints, as the cache keys carry
// them: those of "extractKeyPoints.cfg" in the keypoint folder, and " --auto_TR" for a block whose
// photos were tilted (a fourth factor other than 1), which is then an aerial block.
std::string keypointOptions(const fs::path& keypointFolder, const KVT::Calib& calib, Block& block) {
  std::string options;
  const fs::path settings = keypointFolder / "extractKeyPoints.cfg";
  if (pathExists(settings)) {
    lvx::jobs::ExtractKeysParams params;
    if (params.loadFromFile(settings, true, "ExtractKeysParams")) options = params.toCommandLine();
  }
  for (const KVT::Photo& photo : calib.photos) {
    if (photo.extraFactor != 1) {
      options += " --auto_TR";
      block.setBlockType("Aerial");
      break;
    }
  }
  return options;
}

// Copies the old keypoint files into the keypoint cache of the project, under the keys that the
// extraction gives the same photos with the same options. Files already cached stay.
void migrateKeypoints(const KVT::Calib& calib, Block& block, const fs::path& projectFolder) {
  if (calib.photos.empty() || calib.photos.begin()->keypointsFileName.empty()) return;
  const fs::path sourceFolder =
      projectFolder / calib.keypointsFilePath(*calib.photos.begin()).parent_path().filename();
  const std::string options = keypointOptions(sourceFolder, calib, block);
  const fs::path cacheFolder = projectFolder / "Project files" / "keypoints";
  for (const KVT::Photo& photo : calib.photos) {
    const fs::path source = sourceFolder / calib.keypointsFilePath(photo).filename();
    if (!pathExists(source)) continue;
    const std::string key = KVT::cacheKeyOfFile(calib.absoluteImagePath(photo), options);
    if (key.empty()) continue;
    const fs::path target = cacheFolder / KVT::hashedSubPath(key, "bin");
    if (pathExists(target) || !KVT::makeDirectories(target.parent_path())) continue;
    std::error_code error;
    fs::copy_file(source, target, error);
  }
}

// Old image pyramids are folders "<image>_nd"; the current ones "<image>.tif_pyramid" with a
// "completed" mark. A folder named only "_nd" names no image and stays.
void migratePyramids(const fs::path& imagesFolder) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::directory_iterator it(imagesFolder, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "_nd") == 0 &&
        it->is_directory(typeError))
      folders.push_back(it->path());
  }
  for (const fs::path& folder : folders) {
    std::ofstream(folder / "completed");
    const std::string name = folder.filename().string();
    KVT::moveFileReplace(folder,
                         folder.parent_path() / (name.substr(0, name.size() - 3) + ".tif_pyramid"),
                         KVT::kFileTimeout);
  }
}

}  // namespace

void Photogroups::fromCalib(const KVT::Calib& calib, bool readMetadata) {
  Photogroups built(block);
  std::map<std::int32_t, Photogroup*> byCamera;
  for (const KVT::Camera& camera : calib.cameras) {
    Photogroup* photogroup = built.appendPhotogroup();
    photogroup->id = camera.id;
    photogroup->focalLengthPixel = camera.focalLength;
    photogroup->principalPoint = camera.principalPoint;
    photogroup->imageDimensions =
        ImageSize{static_cast<double>(camera.width), static_cast<double>(camera.height)};
    photogroup->distortion =
        PhotogroupDistortion{camera.distortion.K1, camera.distortion.K2, camera.distortion.K3,
                             camera.distortion.P1, camera.distortion.P2, camera.directDistortion};
    byCamera[camera.id] = photogroup;
  }
  for (const KVT::Photo& record : calib.photos) {
    const auto found = byCamera.find(record.cameraId);
    if (found == byCamera.end()) continue;
    Photogroup* photogroup = found->second;
    auto photo =
        std::make_unique<Photo>(calib.absoluteImagePath(record), *photogroup->imageDimensions);
    photo->id = record.id;
    // Relative mask paths are the data set's, like image paths: they resolve against its folder.
    if (!calib.photoMaskPath(record).empty()) photo->setMaskPath(calib.maskFilePath(record), true);
    const auto pose = calib.poses.find(record.poseId);
    if (pose != calib.poses.end()) {
      if (!isZero(pose->transform.center))
        photo->poseCenter = pose->transform.center;
      else if (!isZero(pose->initialTransform.center))
        photo->poseCenter = pose->initialTransform.center;
      if (!pose->transform.rotation.isZero())
        photo->poseRotation = pose->transform.rotation;
      else if (!pose->initialTransform.rotation.isZero())
        photo->poseRotation = pose->initialTransform.rotation;
    }
    if (readMetadata) {
      if (!photo->readFromImage())
        KernelCallbacks::log(
            KernelCallbacks::kNote,
            ("Failed to access to image metadata: " + photo->imagePath.string()).c_str());
      if (photogroup->photos().empty()) photogroup->initFromPhoto(*photo);
    }
    photogroup->adoptPhoto(std::move(photo));
  }
  swap(built);
}

bool Block_private::migrateV1AT() {
  Project* project = owner->parentProject();
  if (!project) return false;
  const fs::path projectFolder = project->directory();
  const fs::path folder = owner->directory();
  if (folder.empty() ||
      !KVT::moveFileReplace(projectFolder / owner->id(), folder, KVT::kFileTimeout))
    return false;
  KVT::Calib calib;
  if (!loadCalibration(calib, KVT::Calib::kCameras | KVT::Calib::kPoses | KVT::Calib::kPhotos |
                                  KVT::Calib::kControlPoints | KVT::Calib::kTiePoints))
    return false;

  migrateKeypoints(calib, *owner, projectFolder);
  const fs::path parameters = folder / "AT.cfg";
  if (pathExists(parameters) && KVT::makeDirectories(folder / "v1"))
    KVT::moveFileReplace(parameters, folder / "v1" / "AT.cfg", KVT::kFileTimeout);
  if (pathExists(folder / "images")) migratePyramids(folder / "images");

  calib.computePhotoDepthRanges(1.1, 0.01);
  owner->setPositioningLevel(calib.hasGeocentricPoses() ? PositioningLevel::Georeferenced
                                                        : PositioningLevel::Relative);
  applyCalibration(calib, true);
  setATData(calib);
  return true;
}

}  // namespace MasterKernel
