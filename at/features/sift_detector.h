#pragma once

#include <vector>

#include "at/features/feature_point.h"
#include "core/image.h"

namespace KVT {

// The scale-invariant keypoint detector: a Gaussian scale space in octaves, extrema of its
// differences with sub-pixel refinement, contrast and edge tests, orientations from gradient
// histograms and 128-byte descriptors. Keypoints come back in pixels of the photo given.
//
// One detection runs at a time in a process: a second concurrent `detect` waits for the first.
// Each detection uses the OpenMP thread count of the caller; its keypoints do not depend on it.
class LSF_SIFT_Detector : public FeatureDetector<Keypoint> {
 public:
  int firstOctave = 0;          // -1: upsample once; n >= 0: halve n times first
  int numOctaves = 6;           // -1: as many as the size allows
  int scalesPerOctave = 3;      // DoG levels searched per octave
  float edgeThreshold = 10;     // curvature ratio bound of the edge test
  float peakThreshold = 0.04f;  // contrast threshold is peakThreshold / scalesPerOctave
  float maxMegapixels = 25;     // larger photos are reduced first; 0: no limit

  LSF_SIFT_Detector() = default;
  LSF_SIFT_Detector(int firstOctave, int numOctaves, int scalesPerOctave, float edgeThreshold,
                    float peakThreshold, float maxMegapixels)
      : firstOctave(firstOctave),
        numOctaves(numOctaves),
        scalesPerOctave(scalesPerOctave),
        edgeThreshold(edgeThreshold),
        peakThreshold(peakThreshold),
        maxMegapixels(maxMegapixels) {}

  // detect(image, keypoints, 1, 1).
  void detect(const Image<unsigned char>& image, std::vector<Keypoint>& keypoints) override;

  // Replaces `keypoints` with those of the grey image. The photo is shrunk along one axis by the
  // anisotropy t (t >= 1: the width by 1 / t; t < 1: the height by t), scaled by `scale` in
  // both, then reduced to `maxMegapixels` when larger; keypoints come back in the image's own
  // pixels. Too small an image gives none. Throws std::invalid_argument for an anisotropy or
  // scale that is not positive and finite, fewer than 1 scale per octave, a first octave below
  // -1, a negative or non-finite megapixel limit, or a prepared image beyond 2^31 pixels. When
  // memory runs out it prints "Key Point extraction ran out of memory" on the standard output and
  // lets std::bad_alloc through.
  void detect(const Image<unsigned char>& image, std::vector<Keypoint>& keypoints, float anisotropy,
              float scale);
};

}  // namespace KVT
