/*
 * Checks the settings, converts a grey photo into the floating-point image the SIFT stages work
 * on, runs them, and converts the keypoints back to pixels of the photo. The prepared size, with
 * its factors fx and fy, links the two ends: the image is resampled to it and the results are
 * divided by its factors. Detections are serialised by one mutex for the process, whichever
 * detector object is used.
 */
#include "at/features/sift_detector.h"

#include <cmath>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>

#include "at/features/sift_internal.h"
#include "at/features/sift_parallel.h"

namespace KVT {
namespace {

// Prepared images beyond this many pixels are refused rather than attempted.
constexpr double kMaxPreparedPixels = 2147483648.0;

// A local static is initialised once, on first use, even when several threads arrive together.
std::mutex& detectionMutex() {
  static std::mutex mutex;
  return mutex;
}

// The comparison already rejects NaN, and `isfinite` is there for infinity, which is greater than
// zero.
bool positiveAndFinite(float v) { return v > 0 && std::isfinite(v); }

}  // namespace

void LSF_SIFT_Detector::detect(const Image<unsigned char>& image,
                               std::vector<Keypoint>& keypoints) {
  detect(image, keypoints, 1, 1);
}

void LSF_SIFT_Detector::detect(const Image<unsigned char>& image, std::vector<Keypoint>& keypoints,
                               float anisotropy, float scale) {
  // Cleared before the checks, so the list is empty, not stale, when one of them throws.
  keypoints.clear();
  if (!positiveAndFinite(anisotropy))
    throw std::invalid_argument("keypoint detection: the anisotropy must be positive");
  if (!positiveAndFinite(scale))
    throw std::invalid_argument("keypoint detection: the scale must be positive");
  if (scalesPerOctave < 1)
    throw std::invalid_argument("keypoint detection: at least one scale per octave is needed");
  if (firstOctave < -1)
    throw std::invalid_argument("keypoint detection: the first octave cannot be below -1");
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too.
  if (!(maxMegapixels >= 0) || !std::isfinite(maxMegapixels))
    throw std::invalid_argument("keypoint detection: the megapixel limit must not be negative");
  const PreparedSize size =
      preparedSize(image.width(), image.height(), anisotropy, scale, maxMegapixels);
  // The product is formed in double because it can exceed an int: 70000 x 70000 is 4.9e9.
  if (double(size.width) * size.height > kMaxPreparedPixels)
    throw std::invalid_argument("keypoint detection: the scaled image would be too large");
  if (size.width < 1 || size.height < 1) return;

  // Taken after the checks, so a refused or empty image does not wait for a running detection.
  const std::lock_guard<std::mutex> lock(detectionMutex());
  try {
    SiftImage work(size.height, size.width);
    if (size.resampled) {
      const Image<float> resampled = resampleImage(image, size.width, size.height);
      // Grey values are brought from 0..255 to 0..1. Each iteration writes one row of its own, so
      // the rows need no locking.
      parallelFor(size.height, 32, [&](std::ptrdiff_t r) {
        const float* in = resampled.row(static_cast<int>(r));
        float* out = work.row(static_cast<int>(r));
        for (int c = 0; c < size.width; ++c) out[c] = in[c] / 255;
      });
    } else {
      parallelFor(size.height, 32, [&](std::ptrdiff_t r) {
        float* out = work.row(static_cast<int>(r));
        for (int c = 0; c < size.width; ++c) out[c] = image(c, static_cast<int>(r)) / 255.f;
      });
    }
    SiftSettings settings;
    settings.scalesPerOctave = scalesPerOctave;
    settings.numOctaves = numOctaves;
    settings.firstOctave = firstOctave;
    settings.peakThreshold = peakThreshold;
    settings.edgeThreshold = edgeThreshold;
    const SiftResult result = detectAllOctaves(std::move(work), settings);

    const float fx = static_cast<float>(size.fx), fy = static_cast<float>(size.fy);
    // The two axes may be scaled differently, so the one size of a keypoint uses their geometric
    // mean. With fx = 0.5 and fy = 1 the factor is 0.707: column 100 returns to x = 200, and a
    // scale of 2 to about 2.83.
    const float scaleFactor = std::sqrt(fx * fy);
    keypoints.reserve(result.keypoints.size());
    for (const SiftKeypoint& k : result.keypoints) {
      Keypoint p;
      p.x = k.col / fx;
      p.y = k.row / fy;
      p.scale = k.scale / scaleFactor;
      p.orientation = k.orientation;
      p.descriptor = k.descriptor;
      p.type = static_cast<unsigned char>(k.type);
      p.strength = k.strength;
      p.octave = static_cast<unsigned char>(k.octave);
      p.level = static_cast<unsigned char>(k.level);
      keypoints.push_back(p);
    }
  } catch (const std::bad_alloc&) {
    // The caller decides what running out of memory ends: the worker ends its job with it.
    std::cout << "Key Point extraction ran out of memory" << std::endl;
    throw;
  }
}

}  // namespace KVT
