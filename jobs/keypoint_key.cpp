/*
 * Builds the key text by plain concatenation in a fixed order. Equal inputs must give equal text,
 * so changing the order, the spacing or the number format here changes the keys.
 */
#include "jobs/keypoint_key.h"

#include <cstdio>

namespace lvx::jobs {

std::string keypointExtractionOptions(const std::optional<ExtractKeysParams>& extractKeys,
                                      const std::string& blockType,
                                      MasterKernel::KeyPointsDensity density) {
  std::string text = extractKeys ? extractKeys->toCommandLine() : std::string();
  // The comparison is case-sensitive: "aerial" adds nothing.
  if (blockType == "Aerial") text += " --auto_TR";
  if (density == MasterKernel::KeyPointsDensity::High) text += " --keypoints_density high";
  return text;
}

std::string keypointKeyExtra(const std::string& extractionOptions, const std::string& maskKey,
                             std::optional<double> photoDownsamplingRate) {
  std::string text = extractionOptions + maskKey;
  if (photoDownsamplingRate) {
    char rate[64];
    // 17 significant digits tell any two different doubles apart, while %g drops trailing zeros:
    // 0.5 stays "0.5".
    std::snprintf(rate, sizeof rate, "%.*g", 17, *photoDownsamplingRate);
    text += std::string("-photo_downsampling=") + rate;
  }
  return text;
}

}  // namespace lvx::jobs
