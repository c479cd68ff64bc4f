#pragma once

// A photo set brought to a reconstruction as a user brings it, for the benchmarks of the whole
// chain: its photos in a block of a project made through the model, its AT run by the built
// engine and LVXAT, then a reconstruction of the AT block at a precision with an OBJ production of
// every tile. A set is a folder holding "images" (the photos and "K.txt", the camera's K in
// pixels) and, when its cameras were surveyed, "ground-truth" with one "<photo>.camera" file per
// photo (as testing/ground_truth.h reads them). Surveyed photos keep their poses and the camera of
// K.txt through the AT, which computes only the tie points; the others are oriented and calibrated
// by it, from their EXIF focal length.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/matrix3.h"
#include "kernel/production/production.h"
#include "kernel/project/at_item.h"
#include "kernel/project/block.h"
#include "kernel/project/project.h"
#include "kernel/reconstruction/reconstruction.h"
#include "testing/capture.h"
#include "testing/ground_truth.h"

namespace lvx::testing {

struct PhotoSet {
  std::filesystem::path folder;
  std::string name;                           // the folder's name
  std::vector<std::filesystem::path> photos;  // sorted by name
  std::array<std::array<double, 3>, 3> K{};   // of "images/K.txt"
  std::vector<SurveyedCamera> surveys;        // by photo name; empty when not surveyed
  bool surveyed() const { return !surveys.empty(); }
};

// The set in `folder`; nothing, with why in `why`, when it lacks photos or a readable K, or when
// its ground truth does not name every photo or holds a lens distortion (the photos of a
// surveyed set are taken as undistorted).
inline std::optional<PhotoSet> readPhotoSet(const std::filesystem::path& folder, std::string& why) {
  namespace fs = std::filesystem;
  PhotoSet set;
  set.folder = folder;
  set.name = fs::absolute(folder).lexically_normal().filename().string();
  if (set.name.empty()) set.name = fs::absolute(folder).lexically_normal().parent_path().filename();
  std::error_code error;
  for (fs::directory_iterator it(folder / "images", error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".tif" ||
        extension == ".tiff")
      set.photos.push_back(it->path());
  }
  std::sort(set.photos.begin(), set.photos.end());
  if (error || set.photos.size() < 2) {
    why = "\"" + (folder / "images").string() + "\" holds fewer than two photos";
    return std::nullopt;
  }
  std::ifstream k(folder / "images" / "K.txt");
  k.imbue(std::locale::classic());
  for (auto& row : set.K)
    for (double& v : row) k >> v;
  if (!k || !(set.K[0][0] > 0) || !(set.K[1][1] > 0)) {
    why = "\"" + (folder / "images" / "K.txt").string() + "\" holds no camera matrix";
    return std::nullopt;
  }
  if (!fs::is_directory(folder / "ground-truth")) return set;
  const auto surveys = readSurveyedCameras(folder / "ground-truth");
  if (!surveys) {
    why = "the ground truth of \"" + folder.string() + "\" cannot be read";
    return std::nullopt;
  }
  for (const fs::path& photo : set.photos) {
    const auto found = std::find_if(
        surveys->begin(), surveys->end(),
        [&](const SurveyedCamera& camera) { return camera.photo == photo.filename().string(); });
    if (found == surveys->end()) {
      why = "the ground truth has no camera of " + photo.filename().string();
      return std::nullopt;
    }
    for (double coefficient : found->distortion)
      if (coefficient != 0) {
        why = "the ground truth of " + photo.filename().string() + " has a lens distortion";
        return std::nullopt;
      }
    set.surveys.push_back(*found);
  }
  return set;
}

// A block of the set's photos and the AT block that orients them, added to the project: the AT
// of a surveyed set keeps the surveyed poses and the camera of K.txt (one focal length, the
// square root of fx fy) and computes the tie points; any other set's AT computes everything, in
// the positioning mode that stands it upright. Nothing, with why, when the model refuses a photo.
inline MasterKernel::AT* addPhotoSetAT(MasterKernel::Project& project, const PhotoSet& set,
                                       std::string& why) {
  using namespace MasterKernel;
  Block& input = *project.addBlock(std::make_unique<Block>(&project, ""));
  input.setName(set.name);
  for (const std::filesystem::path& photo : set.photos)
    if (!input.photogroups().addPhoto(photo)) {
      why = "the block refuses " + photo.string();
      return nullptr;
    }
  if (set.surveyed()) {
    for (const auto& group : input.photogroups().list()) {
      group->setFocalLengthInPixels(std::sqrt(set.K[0][0] * set.K[1][1]));
      group->principalPoint = KVT::Vec2{set.K[0][2], set.K[1][2]};
      for (const auto& photo : group->photos())
        for (const SurveyedCamera& s : set.surveys)
          if (s.photo == photo->imagePath.filename().string()) {
            // The survey's R holds the camera's axes as columns: world to camera is its
            // transpose.
            photo->poseRotation = KVT::Matrix_3::fromColumns(s.R[0], s.R[1], s.R[2]);
            photo->poseCenter = KVT::Vec3{s.C[0], s.C[1], s.C[2]};
          }
    }
  }
  Block& block = *project.addBlock(std::make_unique<Block>(&project, ""));
  if (!block.clone(Block::CloneMode::ATResult, &input)) {
    why = "the AT block cannot be made";
    return nullptr;
  }
  AT& at = *block.at();
  at.positioningMode =
      set.surveyed() ? PositioningMode::Arbitrary : PositioningMode::AutomaticVertical;
  at.settings = at.defaultSettings();
  if (set.surveyed())
    for (EstimatedParameter p :
         {EstimatedParameter::PhotoRotations, EstimatedParameter::PhotoCenters,
          EstimatedParameter::FocalLength, EstimatedParameter::PrincipalPoint,
          EstimatedParameter::RadialDistortion, EstimatedParameter::TangentialDistortion})
      at.settings.policy(p) = {EstimationPolicy::Keep, {}};
  return &at;
}

// A reconstruction of the AT's block at the precision, with `params` as its processing
// parameters, cut into tiles of `tileSize` (0: one tile), and an OBJ production of every tile
// into `destination`, submitted into `queue`. Nothing, with why, when the layout or the
// submission fails.
inline MasterKernel::Production* submitPhotoSetProduction(
    MasterKernel::AT& at, MasterKernel::ReconstructionSettings::GeometryPrecisionMode precision,
    const lvx::jobs::ReconsParams& params, double tileSize,
    const std::filesystem::path& destination, const std::filesystem::path& queue,
    std::string& why) {
  using namespace MasterKernel;
  Block* block = at.block();
  Reconstruction* recons = block->addReconstruction(std::make_unique<Reconstruction>(block, ""));
  ReconstructionSettings settings;
  settings.geometryPrecisionMode = precision;
  settings.setReconsParams(params);
  recons->setSettings(settings);
  if (tileSize > 0) {
    TilingSettings tiling = recons->tiling();
    tiling.mode = TilingMode::RegularPlanarGrid;
    tiling.tileSize = tileSize;
    recons->setTiling(tiling);
  }
  capture([&] { recons->updateLayout(); });
  if (recons->tileCount() < 1) {
    why = "the reconstruction has no tile";
    return nullptr;
  }
  Production* production = recons->addProduction(std::make_unique<Production>(recons));
  production->setDriverName("OBJ");
  production->setDestination(destination.string());
  for (int i = 0; i < recons->tileCount(); ++i)
    production->addJob(std::make_unique<TileProductionJob>(production, recons->tile(i).name()));
  if (!capture([&] { return production->submit(queue) == 0; }).ok) {
    why = "the production cannot be submitted";
    return nullptr;
  }
  return production;
}

}  // namespace lvx::testing
