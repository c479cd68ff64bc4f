#pragma once

// The real photo sets of the orientation benchmarks as input ATs: herz-jesus-p8 and entry-p10
// with their surveyed cameras (one shared camera, the survey's poses as the truth), sceaux-castle
// with the camera of its K.txt and no poses. Every pair of photos is selected.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "data/calib.h"
#include "testing/datasets.h"
#include "testing/surveyed_block.h"

namespace lvx::testing {

struct PhotoSet {
  std::string name;
  std::filesystem::path images;
  KVT::Calib at;  // photos, one camera, every pair; the survey's poses when known
  bool surveyed = false;
};

// The names photoSet knows, in the order the benchmarks run them.
inline const char* const kPhotoSets[] = {"herz-jesus-p8", "entry-p10", "sceaux-castle"};

namespace photo_sets_detail {

inline std::optional<PhotoSet> surveyed(const std::string& name) {
  const auto block = surveyedBlock(name, {/*sharedCamera=*/true, 0, 0});
  if (!block || block->calib.photos.empty()) return std::nullopt;
  PhotoSet set{name, block->folder / "images", block->calib, true};
  set.at.tiePoints.clear();
  return set;
}

inline std::optional<PhotoSet> sceauxCastle() {
  const std::optional<std::filesystem::path> datasets = datasetsDir();
  if (!datasets || !std::filesystem::is_directory(*datasets / "sceaux-castle" / "images"))
    return std::nullopt;
  PhotoSet set{"sceaux-castle", *datasets / "sceaux-castle" / "images", {}, false};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(set.images))
    if (entry.path().extension() == ".JPG") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  KVT::Camera camera;  // images/K.txt
  camera.id = 0;
  camera.width = 2832;
  camera.height = 2128;
  camera.focalLength = 2905.88;
  camera.principalPoint = {1416, 1064};
  set.at.cameras.insert(camera);
  for (std::size_t i = 0; i < files.size(); ++i) {
    KVT::Pose pose;
    pose.id = static_cast<std::int32_t>(i);
    set.at.poses.insert(pose);
    KVT::Photo photo;
    photo.id = pose.id;
    photo.cameraId = 0;
    photo.poseId = pose.id;
    photo.imagePath = files[i].string();
    set.at.photos.insert(photo);
    for (std::int32_t j = 0; j < pose.id; ++j) set.at.pairs.insert({j, pose.id});
  }
  return set;
}

}  // namespace photo_sets_detail

// The set of that name, or nothing when it is unknown or absent from the datasets folder.
inline std::optional<PhotoSet> photoSet(const std::string& name) {
  if (name == "sceaux-castle") return photo_sets_detail::sceauxCastle();
  if (name == "herz-jesus-p8" || name == "entry-p10") return photo_sets_detail::surveyed(name);
  return std::nullopt;
}

// The sets a benchmark's command line names, or all of them when it names none.
inline std::vector<std::string> photoSetsNamed(int argc, char** argv) {
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names.assign(std::begin(kPhotoSets), std::end(kPhotoSets));
  return names;
}

}  // namespace lvx::testing
