#pragma once

// The extra text of a photo's keypoint cache key. The AT worker names the keypoint files it
// writes with it and the reference manager moves those files under the key of a photo's new
// path with it: both build it here, so that the two can never disagree.

#include <optional>
#include <string>

#include "jobs/at_params.h"
#include "jobs/at_settings.h"

namespace lvx::jobs {

// ExtractKeys' options in name order (nothing without the group), " --auto_TR" for an "Aerial"
// block and " --keypoints_density high" for High density.
std::string keypointExtractionOptions(const std::optional<ExtractKeysParams>& extractKeys,
                                      const std::string& blockType,
                                      MasterKernel::KeyPointsDensity density);

// The extraction options, then the cache key of the photo's mask file (empty without a mask),
// then "-photo_downsampling=" and the rate with 17 significant digits when the block has one.
std::string keypointKeyExtra(const std::string& extractionOptions, const std::string& maskKey,
                             std::optional<double> photoDownsamplingRate);

}  // namespace lvx::jobs
