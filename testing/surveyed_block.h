#pragma once

// The AT block of a photo set with surveyed cameras in ../shared/datasets (herz-jesus-p8, eight
// photos of a facade; entry-p10, ten of a doorway): the truth the AT tests compare their results
// with.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/calib.h"
#include "testing/ground_truth.h"

namespace lvx::testing {

struct SurveyedBlockOptions {
  // One camera for all photos with focal length sqrt(fx fy) and aspect 1 (the model the bundle
  // adjustment refines), instead of one camera per photo holding its surveyed K exactly.
  bool sharedCamera = false;
  // Photo i has id i, its pose id i + poseIdOffset and its camera id i + cameraIdOffset (the
  // shared camera: cameraIdOffset). Offsets make a mix-up of the three ids show.
  int32_t poseIdOffset = 0;
  int32_t cameraIdOffset = 0;
};

struct SurveyedBlock {
  std::filesystem::path folder;         // the photo set's folder
  std::vector<SurveyedCamera> surveys;  // photo i's survey, sorted by photo name
  // Cameras, poses (current and initial alike) and photos of the survey (absolute image paths,
  // camera names "Photogroup <n>", pose labels and photo labels the file names), every pair of
  // photos, and tie points back-projected from a grid of pixels of every photo at depths of 3 to
  // 25 m, measured exactly where the survey sees them.
  KVT::Calib calib;
};

// The block of the photo set named `set` (its folder holds "images" and "ground-truth"), or
// nothing when that set is absent (the test then skips). A photo set that is there but
// unreadable, or whose cameras have distortion or a K that is not upper triangular, adds a test
// failure and gives an empty block.
std::optional<SurveyedBlock> surveyedBlock(const std::string& set,
                                           const SurveyedBlockOptions& options = {});
// surveyedBlock("herz-jesus-p8", options).
std::optional<SurveyedBlock> herzJesusBlock(const SurveyedBlockOptions& options = {});

}  // namespace lvx::testing
