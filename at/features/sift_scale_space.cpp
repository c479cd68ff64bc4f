// The scale space of the keypoint detector and the search and refinement of its extrema.
//
// Each DoG level is searched in three steps so that the keypoints do not depend on the number of
// threads: candidates are found and refined in parallel, the processed-location map is then
// claimed in scan order on one thread, and the orientations and descriptors of the accepted
// extrema are computed in parallel again, each into its own slot.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "at/features/sift_internal.h"
#include "at/features/sift_kernels.h"
#include "at/features/sift_parallel.h"

namespace KVT {
namespace {

constexpr int kScanRowsPerTask = 8;
constexpr int kGradientRowsPerTask = 16;
constexpr int kBorder = 5;  // no candidate closer than this to a border

// Solves a x = b by Gaussian elimination with partial pivoting; a singular system gives a
// solution that is not finite.
void solve3x3(double a[3][3], double b[3], double x[3]) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (pivot != col) {
      std::swap(a[pivot], a[col]);
      std::swap(b[pivot], b[col]);
    }
    for (int r = col + 1; r < 3; ++r) {
      const double factor = a[r][col] / a[col][col];
      for (int c = col; c < 3; ++c) a[r][c] -= factor * a[col][c];
      b[r] -= factor * b[col];
    }
  }
  for (int r = 2; r >= 0; --r) {
    double v = b[r];
    for (int c = r + 1; c < 3; ++c) v -= a[r][c] * x[c];
    x[r] = v / a[r][r];
  }
}

// The quadratic fit at (r, c) of the middle level: the offset X (level, row, column) and the
// interpolated value.
void fitScaleSpaceQuadric(const DogLevels& dogs, int r, int c, double offset[3], float& value) {
  const auto below = [&](int rr, int cc) { return double(dogs.at(0, rr, cc)); };
  const auto here = [&](int rr, int cc) { return double(dogs.at(1, rr, cc)); };
  const auto above = [&](int rr, int cc) { return double(dogs.at(2, rr, cc)); };
  const float v = dogs.at(1, r, c);
  const double gs = (above(r, c) - below(r, c)) / 2.0;
  const double gr = (here(r + 1, c) - here(r - 1, c)) / 2.0;
  const double gc = (here(r, c + 1) - here(r, c - 1)) / 2.0;
  const double dss = below(r, c) + above(r, c) - 2.0 * v;
  const double drr = here(r - 1, c) - 2.0 * v + here(r + 1, c);
  const double dcc = here(r, c - 1) - 2.0 * v + here(r, c + 1);
  const double drc =
      ((here(r + 1, c + 1) - here(r + 1, c - 1)) - (here(r - 1, c + 1) - here(r - 1, c - 1))) / 4.0;
  const double dsr =
      ((above(r + 1, c) - above(r - 1, c)) - (below(r + 1, c) - below(r - 1, c))) / 4.0;
  const double dsc =
      ((above(r, c + 1) - above(r, c - 1)) - (below(r, c + 1) - below(r, c - 1))) / 4.0;
  double h[3][3] = {{dss, dsr, dsc}, {dsr, drr, drc}, {dsc, drc, dcc}};
  double g[3] = {-gs, -gr, -gc};
  solve3x3(h, g, offset);
  value = static_cast<float>(v + (gs * offset[0] + gr * offset[1] + gc * offset[2]) / 2.0);
}

bool isExtremum(const DogLevels& dogs, int r, int c, float v) {
  // The candidate's own level first: most candidates fail there.
  for (const int l : {1, 0, 2})
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        const float d = dogs.at(l, r + dr, c + dc);
        if (v > 0 ? d > v : d < v) return false;
      }
  return true;
}

bool passesEdgeTest(const DogLevels& dogs, int r, int c, float edgeThreshold) {
  const auto d = [&](int rr, int cc) { return dogs.at(1, rr, cc); };
  const float v = d(r, c);
  const float dxx = d(r, c - 1) - 2 * v + d(r, c + 1);
  const float dyy = d(r - 1, c) - 2 * v + d(r + 1, c);
  const float dxy = ((d(r + 1, c + 1) - d(r + 1, c - 1)) - (d(r - 1, c + 1) - d(r - 1, c - 1))) / 4;
  return (dxx * dyy - dxy * dxy) * 11 * 11 > (dxx + dyy) * (dxx + dyy) * edgeThreshold;
}

// Appends the candidates of rows [r0, r1) of D[level], in scan order; `columns` is scratch of
// at least the image's width.
void scanRows(const DogLevels& dogs, int level, float threshold, float edgeThreshold, int r0,
              int r1, std::vector<int>& columns, std::vector<SiftCandidate>& candidates) {
  const int cols = dogs.cols();
  const SiftKernels& kernels = siftKernels();
  for (int r = r0; r < r1; ++r) {
    const int count =
        kernels.thresholdColumns(dogs.blurred[1]->row(r), dogs.blurred[2]->row(r), kBorder,
                                 cols - kBorder, 0.8f * threshold, columns.data());
    for (int i = 0; i < count; ++i) {
      const int c = columns[i];
      const float v = dogs.at(1, r, c);
      if (isExtremum(dogs, r, c, v) && passesEdgeTest(dogs, r, c, edgeThreshold))
        candidates.push_back({level, r, c, v < 0 ? 1 : 0});
    }
  }
}

// The working images of a detection, allocated at the first octave's size.
struct ScaleSpace {
  std::vector<SiftImage> blurred;  // B[1] .. B[S + 2] at 0 .. S + 1; B[0] is the octave's base
  SiftImage magnitude, direction;
  std::vector<std::uint8_t> processed;
};

void processOctave(const SiftImage& base, float factor, int octave, const SiftSettings& settings,
                   float threshold, ScaleSpace& space, KernelCache& kernels,
                   std::vector<SiftKeypoint>& keypoints) {
  const int levels = settings.scalesPerOctave;
  const float k = std::pow(2.f, 1.f / levels);
  const float f = std::sqrt(k * k - 1);
  const int rows = base.rows(), cols = base.cols();
  float sigma = kSigma0;
  for (int j = 0; j <= levels + 1; ++j) {
    const SiftImage& previous = j == 0 ? base : space.blurred[j - 1];
    smoothImage(space.blurred[j], previous, sigma * f, kernels);
    sigma *= k;
  }
  std::fill(space.processed.begin(), space.processed.begin() + std::size_t(rows) * cols, 0);

  const int scanTasks = rows - kBorder > kBorder && cols - kBorder > kBorder
                            ? (rows - 2 * kBorder + kScanRowsPerTask - 1) / kScanRowsPerTask
                            : 0;
  const int gradientTasks = (rows + kGradientRowsPerTask - 1) / kGradientRowsPerTask;
  const std::size_t gradientScratch = siftGradientScratchFloats(cols);
  const int threads = omp_get_max_threads();
  std::vector<float> scratch(gradientScratch * threads);
  std::vector<std::vector<int>> columns(threads, std::vector<int>(cols));
  const SiftKernels& simd = siftKernels();
  space.magnitude.reshape(rows, cols);
  space.direction.reshape(rows, cols);

  for (int s = 1; s <= levels; ++s) {
    const auto blurred = [&](int j) -> const SiftImage* {
      return j == 0 ? &base : &space.blurred[j - 1];
    };
    const DogLevels dogs{{blurred(s - 1), blurred(s), blurred(s + 1), blurred(s + 2)}};
    // One parallel loop for the gradients of B[s] and the search of D[s], which are independent:
    // each loop ends with a wait for every thread.
    std::vector<std::vector<SiftExtremum>> found(scanTasks);
    parallelFor(scanTasks + gradientTasks, 1, [&](std::ptrdiff_t task) {
      const int thread = omp_get_thread_num();
      if (task < scanTasks) {
        const int r0 = kBorder + static_cast<int>(task) * kScanRowsPerTask;
        std::vector<SiftCandidate> candidates;
        scanRows(dogs, s, threshold, settings.edgeThreshold, r0,
                 std::min(rows - kBorder, r0 + kScanRowsPerTask), columns[thread], candidates);
        for (const SiftCandidate& candidate : candidates) {
          const SiftExtremum e = refineExtremum(dogs, candidate, threshold);
          if (e.accepted) found[task].push_back(e);
        }
      } else {
        const int r0 = static_cast<int>(task - scanTasks) * kGradientRowsPerTask;
        simd.gradientRows(blurred(s)->row(0), rows, cols, cols, space.magnitude.row(0),
                          space.direction.row(0), r0, std::min(rows, r0 + kGradientRowsPerTask),
                          scratch.data() + gradientScratch * thread);
      }
    });
    std::vector<SiftExtremum> extrema;
    for (const std::vector<SiftExtremum>& list : found)
      extrema.insert(extrema.end(), list.begin(), list.end());

    // One keypoint location per octave pixel, given to the first extremum that reaches it.
    std::vector<const SiftExtremum*> accepted;
    for (const SiftExtremum& e : extrema) {
      if (!e.accepted) continue;
      std::uint8_t& taken = space.processed[std::size_t(e.row) * cols + e.col];
      if (taken) continue;
      taken = 1;
      accepted.push_back(&e);
    }

    std::vector<std::vector<SiftKeypoint>> made(accepted.size());
    parallelFor(static_cast<std::ptrdiff_t>(accepted.size()), 16, [&](std::ptrdiff_t i) {
      const SiftExtremum& e = *accepted[i];
      const float y = e.row + e.offsetRow, x = e.col + e.offsetCol;
      const float scale = kSigma0 * std::pow(2.f, (s + e.offsetLevel) / levels);
      float histogram[36];
      orientationHistogram(space.magnitude, space.direction, y, x, scale, histogram);
      for (const float orientation : orientationPeaks(histogram)) {
        SiftKeypoint kp;
        kp.row = y * factor;
        kp.col = x * factor;
        kp.scale = scale * factor;
        kp.orientation = orientation;
        kp.descriptor =
            computeDescriptor(space.magnitude, space.direction, y, x, scale, orientation);
        kp.strength = std::fabs(e.value);
        kp.level = s - 1;
        kp.octave = octave;
        kp.type = e.candidate.type;
        made[i].push_back(kp);
      }
    });
    for (const std::vector<SiftKeypoint>& list : made)
      keypoints.insert(keypoints.end(), list.begin(), list.end());
  }
}

}  // namespace

std::vector<SiftCandidate> findCandidates(const DogLevels& dogs, int level, float threshold,
                                          float edgeThreshold) {
  const int rows = dogs.rows(), cols = dogs.cols();
  std::vector<SiftCandidate> candidates;
  if (rows - kBorder <= kBorder || cols - kBorder <= kBorder) return candidates;
  std::vector<int> columns(cols);
  scanRows(dogs, level, threshold, edgeThreshold, kBorder, rows - kBorder, columns, candidates);
  return candidates;
}

SiftExtremum refineExtremum(const DogLevels& dogs, const SiftCandidate& candidate, float threshold,
                            int moves) {
  const int rows = dogs.rows(), cols = dogs.cols();
  SiftExtremum e;
  e.candidate = candidate;
  int r = candidate.row, c = candidate.col;
  double offset[3] = {0, 0, 0};
  for (;;) {
    fitScaleSpaceQuadric(dogs, r, c, offset, e.value);
    int nextRow = r, nextCol = c;
    if (offset[1] > 0.6 && r < rows - 3)
      ++nextRow;
    else if (offset[1] < -0.6 && r > 3)
      --nextRow;
    if (offset[2] > 0.6 && c < cols - 3)
      ++nextCol;
    else if (offset[2] < -0.6 && c > 3)
      --nextCol;
    if (moves == 0 || (nextRow == r && nextCol == c)) break;
    --moves;
    r = nextRow;
    c = nextCol;
  }
  e.row = r;
  e.col = c;
  e.offsetLevel = static_cast<float>(offset[0]);
  e.offsetRow = static_cast<float>(offset[1]);
  e.offsetCol = static_cast<float>(offset[2]);
  // Written so that a solution that is not a number fails too.
  e.accepted = std::fabs(offset[0]) <= 1.5 && std::fabs(offset[1]) <= 1.5 &&
               std::fabs(offset[2]) <= 1.5 && std::fabs(e.value) >= threshold;
  return e;
}

SiftResult detectAllOctaves(SiftImage image, const SiftSettings& settings) {
  if (settings.scalesPerOctave < 1)
    throw std::invalid_argument("detectAllOctaves: fewer than one scale per octave");
  if (settings.firstOctave < -1)
    throw std::invalid_argument("detectAllOctaves: first octave below -1");
  SiftResult result;
  if (settings.numOctaves == 0 || settings.numOctaves < -1) return result;
  const auto tooSmall = [](const SiftImage& i) { return i.rows() <= 12 || i.cols() <= 12; };

  // The first octave's size, its scale factor and the blur its image is assumed to have; the
  // input halved first when the first octave asks for it.
  float factor = 1, blur = 0.5f;
  int rows = image.rows(), cols = image.cols();
  if (settings.firstOctave == -1) {
    rows = image.rows() < 2 || image.cols() < 2 ? 0 : 2 * image.rows() - 2;
    cols = image.rows() < 2 || image.cols() < 2 ? 0 : 2 * image.cols() - 2;
    factor = 0.5f;
    blur = 1.0f;
  } else {
    for (int n = 0; n < settings.firstOctave && !tooSmall(image); ++n) {
      image = downsampleImage(image);
      factor *= 2;
      blur /= 2;
    }
    rows = image.rows();
    cols = image.cols();
  }
  if (rows <= 12 || cols <= 12) return result;

  // Every working image is allocated once, at the first octave's size; later octaves reuse them.
  const int levels = settings.scalesPerOctave;
  ScaleSpace space;
  for (int j = 0; j < levels + 2; ++j) space.blurred.emplace_back(rows, cols);
  space.magnitude = SiftImage(rows, cols);
  space.direction = SiftImage(rows, cols);
  space.processed.resize(std::size_t(rows) * cols);
  SiftImage base(rows, cols);
  KernelCache kernels;
  const float presmoothing = std::sqrt(kSigma0 * kSigma0 - blur * blur);
  if (settings.firstOctave == -1) {
    upsampleInto(space.blurred[0], image);  // until the octave smooths into it
    image = SiftImage();
    smoothImage(base, space.blurred[0], presmoothing, kernels);
  } else {
    smoothImage(base, image, presmoothing, kernels);
    image = SiftImage();
  }

  const float threshold = settings.peakThreshold / levels;
  int octave = 0;
  while ((settings.numOctaves == -1 || octave < settings.numOctaves) && !tooSmall(base)) {
    processOctave(base, factor, octave, settings, threshold, space, kernels, result.keypoints);
    downsampleInto(base, space.blurred[levels - 1]);
    factor *= 2;
    ++octave;
  }
  result.octaves = octave;
  return result;
}

}  // namespace KVT
