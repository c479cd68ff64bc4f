#pragma once

// Internals of the scale-invariant keypoint detector, for its tests: the working images, the
// scale space, the extremum search and refinement, orientations and descriptors, and the
// preparation of the photo.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "at/features/feature_point.h"
#include "core/image.h"

namespace KVT {

// A float image of the detector: `rows` x `cols` pixels, row after row, `stride` floats apart.
// It owns its pixels; `reshape` reuses them for a smaller size.
class SiftImage {
 public:
  SiftImage() = default;
  SiftImage(int rows, int cols);
  SiftImage(SiftImage&&) noexcept = default;
  SiftImage& operator=(SiftImage&&) noexcept = default;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  std::ptrdiff_t stride() const { return cols_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }
  float* row(int r) { return pixels_.get() + static_cast<std::ptrdiff_t>(r) * cols_; }
  const float* row(int r) const { return pixels_.get() + static_cast<std::ptrdiff_t>(r) * cols_; }
  float& at(int r, int c) { return row(r)[c]; }
  float at(int r, int c) const { return row(r)[c]; }

  // Takes the size rows x cols within the pixels allocated at construction.
  void reshape(int rows, int cols);

 private:
  struct Free {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], Free> pixels_;
  std::size_t capacity_ = 0;
  int rows_ = 0;
  int cols_ = 0;
};

// Settings of one detection.
struct SiftSettings {
  int scalesPerOctave = 3;
  int numOctaves = -1;  // -1: as many as the size allows; 0 or below -1: none
  int firstOctave = 0;  // -1: upsampled once; n >= 0: halved n times
  float peakThreshold = 0.04f;
  float edgeThreshold = 10.f;
};

constexpr float kSigma0 = 1.6f;

// One keypoint found in the prepared image (row, column and scale in its pixels).
struct SiftKeypoint {
  float row = 0;
  float col = 0;
  float scale = 0;
  float orientation = 0;
  Descriptor128 descriptor{};  // byte form
  float strength = 0;
  int level = 0;   // DoG level minus 1
  int octave = 0;  // 0 = first octave processed
  int type = 0;
};

struct SiftResult {
  std::vector<SiftKeypoint> keypoints;  // by octave, level, scan position, orientation
  int octaves = 0;                      // number of octaves processed
};

// The scale space of `image` (values in [0, 1]) searched for keypoints; the image is released
// once the first octave's base is made. Throws std::invalid_argument for fewer than one scale per
// octave or a first octave below -1.
SiftResult detectAllOctaves(SiftImage image, const SiftSettings& settings);

// Taps of the smoothing kernel of `sigma`: max(3, trunc(8 sigma + 1)) made odd, normalised.
std::vector<float> gaussianKernel(float sigma);

// The kernels of one detection, each computed once: a sigma within 0.001 of a cached one reuses
// the first such kernel.
class KernelCache {
 public:
  const std::vector<float>& kernel(float sigma);
  std::size_t size() const { return kernels_.size(); }

 private:
  std::vector<std::pair<float, std::vector<float>>> kernels_;
};

// dest = src smoothed with the Gaussian of `sigma` (edges replicated), rows then columns. dest
// must not be src; it takes src's size.
void smoothImage(SiftImage& dest, const SiftImage& src, float sigma, KernelCache& kernels);
// (2H - 2) x (2W - 2): input pixels on even positions, means of their neighbours between.
SiftImage upsampleImage(const SiftImage& image);
// trunc(H / 2) x trunc(W / 2): the pixels of even row and column.
SiftImage downsampleImage(const SiftImage& image);
// The same into an image whose pixels are large enough.
void upsampleInto(SiftImage& out, const SiftImage& image);
void downsampleInto(SiftImage& out, const SiftImage& image);

// Gradient magnitude and direction (radians, from the column axis towards decreasing rows) of
// every pixel of `blurred`; doubled one-sided differences on the borders.
void computeGradientImages(const SiftImage& blurred, SiftImage& magnitude, SiftImage& direction);

// A local extremum of a DoG level that passed the contrast and edge tests.
struct SiftCandidate {
  int level = 0;  // DoG level s, 1 to S
  int row = 0;
  int col = 0;
  int type = 0;  // 1 for a negative DoG value
};

// The differences of Gaussians around level s of an octave, D[j] = B[j] - B[j + 1], taken from
// the blurred images B[s - 1] .. B[s + 2] when needed rather than stored.
struct DogLevels {
  const SiftImage* blurred[4];
  // D[s - 1 + l] at (r, c), l = 0 .. 2.
  float at(int l, int r, int c) const { return blurred[l]->at(r, c) - blurred[l + 1]->at(r, c); }
  int rows() const { return blurred[0]->rows(); }
  int cols() const { return blurred[0]->cols(); }
};

// Candidates of DoG level s, in scan order (rows 5 to H - 6, columns 5 to W - 6): values beyond
// 0.8 times the threshold, local extrema of the 3 x 3 x 3 neighbourhood that pass the edge test.
std::vector<SiftCandidate> findCandidates(const DogLevels& dogs, int level, float threshold,
                                          float edgeThreshold);

// A candidate after refinement: its final pixel, the offsets from it in level, row and column
// and the interpolated DoG value; `accepted` when the offsets stay within 1.5 and the value
// reaches the threshold.
struct SiftExtremum {
  SiftCandidate candidate;
  int row = 0;
  int col = 0;
  float offsetLevel = 0;
  float offsetRow = 0;
  float offsetCol = 0;
  float value = 0;
  bool accepted = false;
};

// Refines a candidate on the DoG levels around it with at most `moves` moves of one pixel, never
// beyond rows and columns 3 to H - 3 and W - 3.
SiftExtremum refineExtremum(const DogLevels& dogs, const SiftCandidate& candidate, float threshold,
                            int moves = 5);

// The smoothed orientation histogram (36 bins) around (row, col) of the octave's gradient images.
void orientationHistogram(const SiftImage& magnitude, const SiftImage& direction, float row,
                          float col, float sigma, float histogram[36]);
// Smooths a histogram six times with a circular [1 1 1] / 3 window.
void smoothOrientationHistogram(float histogram[36]);
// The orientations (radians) of the peaks of a smoothed histogram, in increasing bin order.
std::vector<float> orientationPeaks(const float histogram[36]);

// The descriptor in byte form of a keypoint at (row, col) of `sigma` and `orientation`, from the
// octave's gradient images.
Descriptor128 computeDescriptor(const SiftImage& magnitude, const SiftImage& direction, float row,
                                float col, float sigma, float orientation);
// Normalises, clamps at 0.2 of the norm, normalises again and scales by 512 into bytes
// (saturated at 255).
Descriptor128 descriptorBytes(float histogram[128]);

// The size at which a W x H photo is detected and the factors from photo to prepared pixels.
struct PreparedSize {
  int width = 0;
  int height = 0;
  double fx = 1;
  double fy = 1;
  bool resampled = false;
};
// Anisotropy t and scale s as the detector applies them, then the megapixel limit (0: none).
PreparedSize preparedSize(int width, int height, float anisotropy, float scale,
                          float maxMegapixels);
// The photo resampled to width x height (values 0 to 255), smoothed first along each axis that
// shrinks by the recursive Gaussian.
Image<float> resampleImage(const Image<unsigned char>& photo, int width, int height);

}  // namespace KVT
