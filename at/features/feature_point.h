#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/image.h"

namespace KVT {

// A fixed-size array of descriptor elements.
template <class T, std::size_t N>
using FArray = std::array<T, N>;

// One keypoint as the detector returns it and as the keypoint files and the matchers use it.
// Positions are in pixels of the photo with pixel centres at integer coordinates; `orientation`
// is in radians in [-pi, pi], measured from the column axis towards decreasing rows.
template <class Descriptor>
struct FeaturePoint {
  float x = 0;      // column
  float y = 0;      // row
  float scale = 0;  // sigma of the keypoint, in pixels of the photo
  float orientation = 0;
  Descriptor descriptor{};
  unsigned char type = 0;  // 0: bright blob (DoG maximum), 1: dark blob (DoG minimum)
  float strength = 0;      // absolute interpolated DoG value, for image values in [0, 1]
  unsigned char octave = 0;
  unsigned char level = 0;
};

using Descriptor128 = FArray<unsigned char, 128>;
using Keypoint = FeaturePoint<Descriptor128>;
using KeypointColour = RGB<unsigned char>;

// A keypoint detector over grey 8-bit images.
template <class Point>
class FeatureDetector {
 public:
  virtual ~FeatureDetector() = default;
  // Replaces `keypoints` with the keypoints of `image`.
  virtual void detect(const Image<unsigned char>& image, std::vector<Point>& keypoints) = 0;
};

}  // namespace KVT
