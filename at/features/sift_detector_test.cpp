/*
 * Checks a SIFT detector on synthetic input whose right answer can be worked out by hand, first
 * stage by stage and then through detect(). Byte images come from blobImage and textureImage;
 * workImage turns them into the floats the pyramid works on, and PlantedDogs builds blurred levels
 * backwards from chosen differences, so that the extremum search runs with no smoothing before it.
 * The stage tests call internal functions directly, while the detector tests see only keypoints
 * and exceptions. SiftImage is addressed as (row, column) and Image as (x, y), so code that passes
 * pixels between them swaps the indices.
 */
#include "at/features/sift_detector.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <random>

#include "at/features/sift_internal.h"

namespace KVT {
namespace {

constexpr float kPi = 3.14159265358979f;

// A grey image with Gaussian blobs on a mid-grey background: amplitude > 0 bright, < 0 dark.
struct Blob {
  double x, y, sigmaX, sigmaY, amplitude;
};
// Overlapping blobs add up before the single rounding and clamp. Amplitude 100 peaks at 228 and
// -100 at 28, both clear of the clamp; an empty list gives a uniform 128.
Image<unsigned char> blobImage(int width, int height, std::initializer_list<Blob> blobs) {
  Image<unsigned char> image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double v = 128;
      for (const Blob& b : blobs) {
        const double dx = (x - b.x) / b.sigmaX, dy = (y - b.y) / b.sigmaY;
        v += b.amplitude * std::exp(-(dx * dx + dy * dy) / 2);
      }
      image(x, y) = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
    }
  return image;
}

// A smooth random texture, as bytes.
Image<unsigned char> textureImage(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0, 1);
  SiftImage noise(height, width), smooth;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) noise.at(r, c) = value(random);
  // smoothImage reshapes its destination within the pixels it already owns and throws when they
  // are too few, so the image gets its full size first.
  smooth = SiftImage(height, width);
  KernelCache kernels;
  smoothImage(smooth, noise, 2.5f, kernels);
  Image<unsigned char> image(width, height);
  // Sigma 2.5 averages so many pixels that the noise keeps a standard deviation of only about
  // 0.033 around 0.5. The gain of 1500 widens that to about 49 grey levels around 128, and the
  // clamp catches the tails before the cast to a byte.
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      image(c, r) =
          static_cast<unsigned char>(std::clamp((smooth.at(r, c) - 0.5f) * 1500 + 128, 0.f, 255.f));
  return image;
}

SiftImage workImage(const Image<unsigned char>& image) {
  SiftImage work(image.height(), image.width());
  for (int r = 0; r < image.height(); ++r)
    for (int c = 0; c < image.width(); ++c) work.at(r, c) = image(c, r) / 255.f;
  return work;
}

TEST(SiftKernels, SizesAndCache) {
  struct Case {
    float sigma;
    std::size_t taps;
  } cases[] = {{0.3f, 3}, {1.25f, 11}, {1.4f, 13}, {1.5199f, 13}, {3.0f, 25}};
  for (const Case& c : cases) {
    const std::vector<float> kernel = gaussianKernel(c.sigma);
    ASSERT_EQ(kernel.size(), c.taps) << c.sigma;
    double sum = 0;
    for (float w : kernel) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-6) << c.sigma;
    // Exact equality holds because both taps come from the same squared distance to the centre and
    // are divided by the same sum.
    for (std::size_t t = 0; t < kernel.size(); ++t)
      EXPECT_EQ(kernel[t], kernel[kernel.size() - 1 - t]) << c.sigma;
  }
  KernelCache cache;
  const std::vector<float>* first = &cache.kernel(1.0f);
  EXPECT_EQ(&cache.kernel(1.0009f), first);  // within 0.001: the same kernel
  // The lookup for 1.0009 stored nothing, so 1.0011 is compared with 1.0 alone, lies 0.0011 away
  // and gets a kernel of its own. Had 1.0009 been stored, 1.0011 would have matched it.
  EXPECT_NE(&cache.kernel(1.0011f), first);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(SiftScaleSpace, SmoothingMatchesADirectConvolution) {
  // Sizes that leave partial tiles and vectors; edges replicated.
  const int rows = 141, cols = 301;
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(0, 1);
  SiftImage image(rows, cols), smoothed(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) image.at(r, c) = value(random);
  KernelCache cache;
  const float sigma = 1.9f;
  smoothImage(smoothed, image, sigma, cache);
  const std::vector<float> kernel = gaussianKernel(sigma);
  const int half = static_cast<int>(kernel.size() / 2);
  double worst = 0;
  // Every seventh row keeps the slow reference affordable; as 140 is a multiple of 7, the first
  // and the last row are both included.
  for (int r = 0; r < rows; r += 7)
    for (int c = 0; c < cols; ++c) {
      double v = 0;
      for (int i = -half; i <= half; ++i)
        for (int j = -half; j <= half; ++j)
          v += double(kernel[i + half]) * kernel[j + half] *
               image.at(std::clamp(r + i, 0, rows - 1), std::clamp(c + j, 0, cols - 1));
      worst = std::max(worst, std::fabs(v - smoothed.at(r, c)));
    }
  EXPECT_LT(worst, 1e-5);
}

TEST(SiftScaleSpace, SizeChanges) {
  SiftImage image(5, 7);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 7; ++c) image.at(r, c) = float(10 * r + c);
  // Twice the size less 2, as no pixel lies beyond the last row and column to interpolate with.
  // The source holds 10 r + c, so the four checks expect 12, 12.5, 17 and 40.5, all exact in
  // float.
  const SiftImage up = upsampleImage(image);
  ASSERT_EQ(up.rows(), 8);
  ASSERT_EQ(up.cols(), 12);
  EXPECT_EQ(up.at(2, 4), image.at(1, 2));
  EXPECT_EQ(up.at(2, 5), (image.at(1, 2) + image.at(1, 3)) / 2);
  EXPECT_EQ(up.at(3, 4), (image.at(1, 2) + image.at(2, 2)) / 2);
  EXPECT_EQ(up.at(7, 11), (image.at(3, 5) + image.at(3, 6) + image.at(4, 5) + image.at(4, 6)) / 4);
  // Odd sizes round down, so source row 4 and column 6 are dropped.
  const SiftImage down = downsampleImage(image);
  ASSERT_EQ(down.rows(), 2);
  ASSERT_EQ(down.cols(), 3);
  EXPECT_EQ(down.at(1, 2), image.at(2, 4));
  EXPECT_TRUE(upsampleImage(SiftImage(1, 9)).empty());
}

// A count of -1 takes as many octaves as fit and stops here at a side of 15; 0 and -3 give none.
// First octave -1 starts from the upsampled image, 2 x 1000 - 2 = 1998 pixels wide, and 2 starts
// at a quarter of the width.
TEST(SiftScaleSpace, OctaveCounts) {
  const Image<unsigned char> texture = textureImage(1000, 1000, 2);
  struct Case {
    int firstOctave, numOctaves, octaves;
  } cases[] = {
      {0, -1, 7},                                      // 1000, 500, 250, 125, 62, 31, 15
      {0, 6, 6},  {0, 0, 0}, {0, -3, 0}, {-1, -1, 8},  // 1998, 999, 499, 249, 124, 62, 31, 15
      {2, -1, 5},                                      // 250, 125, 62, 31, 15
  };
  for (const Case& c : cases) {
    SiftSettings settings;
    settings.firstOctave = c.firstOctave;
    settings.numOctaves = c.numOctaves;
    EXPECT_EQ(detectAllOctaves(workImage(texture), settings).octaves, c.octaves)
        << c.firstOctave << " " << c.numOctaves;
  }
}

// Running out of memory is the caller's to handle: the allocation failure leaves the detector.
TEST(SiftDetectorDeathTest, AnAllocationFailureLeavesTheDetector) {
  const Image<unsigned char> image(2000, 2000);  // the working copy alone takes 16 MB
  // The body runs in a child process, so neither the address space limit nor the thread count
  // reaches the other tests. Exit code 42 means that bad_alloc came out of detect(), 3 that the
  // limit could not be set, 0 that detection finished. The first number in statm is the address
  // space in pages; the limit lies 8 MiB above it, less than the working copy needs.
  EXPECT_EXIT(
      {
        omp_set_num_threads(1);  // no thread to start under the limit
        LSF_SIFT_Detector detector(0, -1, 3, 10, 0.04f, 0);
        std::vector<Keypoint> keypoints;
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (8 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        try {
          detector.detect(image, keypoints);
        } catch (const std::bad_alloc&) {
          std::_Exit(42);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

// A shorter side of 12 pixels leaves no room for even one octave, so the blobs in those images go
// unreported; that is an empty result and not an error. The uniform image is large enough but has
// no contrast.
TEST(SiftDetector, ImagesWithoutKeypoints) {
  LSF_SIFT_Detector detector(0, -1, 3, 10, 0.04f, 0);
  LSF_SIFT_Detector upsampling(-1, -1, 3, 10, 0.04f, 0);
  struct Case {
    const char* name;
    Image<unsigned char> image;
  } cases[] = {
      {"0x0", Image<unsigned char>()},
      {"1x1", blobImage(1, 1, {})},
      {"12x12 blob", blobImage(12, 12, {{6, 6, 1.5, 1.5, 100}})},
      {"40x12 blob", blobImage(40, 12, {{20, 6, 1.5, 1.5, 100}})},
      {"uniform", blobImage(120, 90, {})},
  };
  for (const Case& c : cases) {
    // Three stale entries go in, so the check also shows that detect() replaces the contents of
    // the list instead of appending.
    std::vector<Keypoint> keypoints(3);
    detector.detect(c.image, keypoints);
    EXPECT_TRUE(keypoints.empty()) << c.name;
  }
  // Upsampled, 7 pixels give 12: still no octave.
  std::vector<Keypoint> keypoints;
  upsampling.detect(blobImage(7, 7, {{3, 3, 1, 1, 100}}), keypoints);
  EXPECT_TRUE(keypoints.empty());
}

TEST(SiftDetector, BlobsGiveTheirTypeCentreAndSize) {
  const double sigma = 4;
  struct Case {
    double amplitude;
    int type;
  } cases[] = {{100, 0}, {-100, 1}};
  for (const Case& c : cases) {
    const Image<unsigned char> image =
        blobImage(101, 91, {{50.3, 44.6, sigma, sigma, c.amplitude}});
    LSF_SIFT_Detector detector(0, -1, 3, 10, 0.04f, 0);
    std::vector<Keypoint> keypoints;
    detector.detect(image, keypoints);
    ASSERT_FALSE(keypoints.empty()) << c.type;
    // A blob may give weaker keypoints besides its main one, so the strongest is judged. On an
    // empty list max_element would return end(), which must not be dereferenced, hence the ASSERT
    // before it.
    const Keypoint& k = *std::max_element(
        keypoints.begin(), keypoints.end(),
        [](const Keypoint& a, const Keypoint& b) { return a.strength < b.strength; });
    EXPECT_EQ(k.type, c.type);
    EXPECT_NEAR(k.x, 50.3, 0.5);
    EXPECT_NEAR(k.y, 44.6, 0.5);
    EXPECT_GT(k.scale, 0.7 * sigma);
    EXPECT_LT(k.scale, 1.5 * sigma);
  }
}

TEST(SiftDetector, AnisotropyAndScaleComeBackInPhotoPixels) {
  // A blob twice as wide as high, detected at half width (anisotropy 2), is round there; one of
  // the same height detected as it is gives the scale in detection pixels.
  const Image<unsigned char> wide = blobImage(240, 120, {{120.4, 60.2, 8, 4, 100}});
  const Image<unsigned char> round = blobImage(120, 120, {{60.2, 60.2, 4, 4, 100}});
  LSF_SIFT_Detector detector(0, -1, 3, 10, 0.04f, 0);
  const auto strongest = [&](const Image<unsigned char>& image, float t, float s) {
    std::vector<Keypoint> keypoints;
    detector.detect(image, keypoints, t, s);
    EXPECT_FALSE(keypoints.empty());
    return *std::max_element(
        keypoints.begin(), keypoints.end(),
        [](const Keypoint& a, const Keypoint& b) { return a.strength < b.strength; });
  };
  const Keypoint reference = strongest(round, 1, 1);
  const Keypoint squeezed = strongest(wide, 2, 1);
  EXPECT_NEAR(squeezed.x, 120.4, 0.8);  // divided by the factor 0.5
  EXPECT_NEAR(squeezed.y, 60.2, 0.5);
  // The expected ratios fit a scale divided by the geometric mean of the two resize factors: here
  // sqrt(0.5 x 1) = 0.707, which gives 1.414, and below sqrt(0.5 x 0.5) = 0.5, which gives 2.
  EXPECT_NEAR(squeezed.scale / reference.scale, std::sqrt(2.0), 0.1);
  // Scale 0.5 of a blob of twice the size: positions and scales in the image's own pixels.
  const Image<unsigned char> large = blobImage(240, 240, {{120.4, 120.4, 8, 8, 100}});
  const Keypoint halved = strongest(large, 1, 0.5f);
  EXPECT_NEAR(halved.x, 120.4, 0.8);
  EXPECT_NEAR(halved.y, 120.4, 0.8);
  EXPECT_NEAR(halved.scale / reference.scale, 2.0, 0.15);
}

// The limit counts millions of pixels: 8000 x 6000 is 48 million, the factor is sqrt(25 / 48) =
// 0.7217, and 5773.5 x 4330.1 is cut to 5773 x 4330. Anisotropy above 1 shrinks the width and
// below 1 the height, so neither enlarges the photo.
TEST(SiftPreparation, Sizes) {
  struct Case {
    const char* name;
    int width, height;
    float anisotropy, scale, limit;
    int preparedWidth, preparedHeight;
    bool resampled;
  } cases[] = {
      {"within the limit", 6000, 4000, 1, 1, 25, 6000, 4000, false},
      {"48 megapixels", 8000, 6000, 1, 1, 25, 5773, 4330, true},
      {"no limit", 8000, 6000, 1, 1, 0, 8000, 6000, false},
      {"t = 2", 3072, 2048, 2, 1, 25, 1536, 2048, true},
      {"t = 0.5", 3072, 2048, 0.5f, 1, 25, 3072, 1024, true},
      {"scale 0.5", 3072, 2048, 1, 0.5f, 25, 1536, 1024, true},
      {"t = 2 and scale 0.5", 3072, 2048, 2, 0.5f, 25, 768, 1024, true},
  };
  for (const Case& c : cases) {
    const PreparedSize size = preparedSize(c.width, c.height, c.anisotropy, c.scale, c.limit);
    EXPECT_EQ(size.width, c.preparedWidth) << c.name;
    EXPECT_EQ(size.height, c.preparedHeight) << c.name;
    EXPECT_EQ(size.resampled, c.resampled) << c.name;
    // The factors follow from the whole-pixel sizes and so differ slightly between the axes: 5773
    // / 8000 = 0.721625, but 4330 / 6000 = 0.721667.
    EXPECT_DOUBLE_EQ(size.fx, double(c.preparedWidth) / c.width) << c.name;
    EXPECT_DOUBLE_EQ(size.fy, double(c.preparedHeight) / c.height) << c.name;
  }
}

TEST(SiftPreparation, ResamplingKeepsFlatAreasAndCorners) {
  Image<unsigned char> photo(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) photo(x, y) = x < 32 ? 40 : 200;
  const Image<float> half = resampleImage(photo, 32, 24);
  ASSERT_EQ(half.width(), 32);
  ASSERT_EQ(half.height(), 24);
  EXPECT_NEAR(half(2, 10), 40, 0.01);
  EXPECT_NEAR(half(31, 23), 200, 0.01);  // the last photo pixel, read without a neighbour
  EXPECT_GT(half(16, 5), 40);            // the step, smoothed before sampling
  EXPECT_LT(half(16, 5), 200);
  // Enlarged beyond 1 / 0.81: no smoothing along that axis, bilinear values.
  const Image<float> wider = resampleImage(photo, 128, 48);
  // Column 63 of 128 falls at 31.5 in the photo, halfway across the step: (40 + 200) / 2 = 120.
  // Column 127 falls at 63.5, past the last pixel, and has to repeat its 200.
  EXPECT_NEAR(wider(63, 7), 120, 0.01);
  EXPECT_NEAR(wider(127, 47), 200, 0.01);
}

// Planted DoG values for the search: D[l] at (r, c), l = 0 .. 2 around level 1, as blurred images
// B[0] .. B[3] with D[l] = B[l] - B[l + 1].
struct PlantedDogs {
  std::vector<SiftImage> blurred;
  // Summing from the last level down makes the differences come out as planted: B[3] = 0, B[2] =
  // D[2], B[1] = D[1] + D[2], B[0] = D[0] + D[1] + D[2].
  PlantedDogs(int rows, int cols, const std::function<float(int, int, int)>& dog) {
    for (int l = 0; l < 4; ++l) blurred.emplace_back(rows, cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        blurred[3].at(r, c) = 0;
        for (int l = 2; l >= 0; --l) blurred[l].at(r, c) = dog(l, r, c) + blurred[l + 1].at(r, c);
      }
  }
  // Hands out pointers into `blurred`, so the result is valid only while this object lives.
  DogLevels levels() const { return {{&blurred[0], &blurred[1], &blurred[2], &blurred[3]}}; }
};

// A lone 0.5 among zeros is an extremum wherever it lies, so only the border decides: rows 5 to 24
// of 30 and columns 5 to 34 of 40 count, five pixels being left out on each side.
TEST(SiftExtrema, BorderRulesAndEqualNeighbours) {
  const int rows = 30, cols = 40;
  struct Case {
    int r, c;
    bool found;
  } cases[] = {{4, 20, false}, {5, 20, true}, {24, 20, true}, {25, 20, false},
               {15, 4, false}, {15, 5, true}, {15, 34, true}, {15, 35, false}};
  for (const Case& k : cases) {
    const PlantedDogs planted(rows, cols, [&](int l, int r, int c) {
      return l == 1 && r == k.r && c == k.c ? 0.5f : 0.f;
    });
    const std::vector<SiftCandidate> found = findCandidates(planted.levels(), 1, 0.01f, 10);
    EXPECT_EQ(found.size(), k.found ? 1u : 0u) << k.r << " " << k.c;
  }
  // Equal values around do not prevent an extremum; a dark spot gives type 1; a ridge fails the
  // edge test.
  const PlantedDogs equal(rows, cols, [](int l, int r, int c) {
    // Level 0 holds the same -0.5 at the same pixel, so a search asking for a value strictly
    // beyond its neighbours would miss this one.
    if (l == 1 && r == 12 && c == 12) return -0.5f;
    return l == 0 && r == 12 && c == 12 ? -0.5f : 0.f;
  });
  const std::vector<SiftCandidate> dark = findCandidates(equal.levels(), 1, 0.01f, 10);
  ASSERT_EQ(dark.size(), 1u);
  EXPECT_EQ(dark[0].type, 1);
  // Falling by 0.001 per column from column 20 leaves a single top at (12, 20). Its second
  // difference is -1 across the ridge but only -0.002 along it, a ratio of 500 against the edge
  // limit of 10.
  const PlantedDogs ridge(rows, cols, [](int l, int r, int c) {
    return l == 1 && r == 12 ? 0.5f - 0.001f * std::abs(c - 20) : 0.f;
  });
  EXPECT_TRUE(findCandidates(ridge.levels(), 1, 0.01f, 10).empty());
}

TEST(SiftExtrema, RefinementMovesAndRejections) {
  const int rows = 40, cols = 40;
  // A quadric whose top lies at (row*, col*, level 1 + levelOffset).
  const auto quadric = [](float rowStar, float colStar, float levelOffset) {
    return [=](int l, int r, int c) {
      const float dl = l - 1 - levelOffset, dr = r - rowStar, dc = c - colStar;
      return 0.5f - 0.01f * dr * dr - 0.01f * dc * dc - 0.05f * dl * dl;
    };
  };
  {
    // The search starts at row 18, column 19 and has to walk to (20, 18), the pixel nearest to the
    // top, where offsets of 0.3, -0.2 and 0.2 remain. A quadratic fit is exact on a quadric, so
    // only float rounding is left for the tolerance.
    const PlantedDogs planted(rows, cols, quadric(20.3f, 17.8f, 0.2f));
    const SiftExtremum e = refineExtremum(planted.levels(), {1, 18, 19, 0}, 0.01f);
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.row, 20);
    EXPECT_EQ(e.col, 18);
    EXPECT_NEAR(e.row + e.offsetRow, 20.3, 1e-3);
    EXPECT_NEAR(e.col + e.offsetCol, 17.8, 1e-3);
    EXPECT_NEAR(e.offsetLevel, 0.2, 1e-3);
    EXPECT_NEAR(e.value, 0.5, 1e-3);
  }
  {
    // The top lies far above: five moves at most, and never above row 3.
    const PlantedDogs planted(rows, cols, quadric(-30, 20, 0));
    // With the top 50 rows away, moves of one pixel use up the limit at 20 - 5 = 15, and the
    // offset still left is too large to accept.
    const SiftExtremum fromMiddle = refineExtremum(planted.levels(), {1, 20, 20, 0}, 0.01f);
    EXPECT_EQ(fromMiddle.row, 15);
    EXPECT_FALSE(fromMiddle.accepted);
    const SiftExtremum nearTop = refineExtremum(planted.levels(), {1, 6, 20, 0}, 0.01f);
    EXPECT_EQ(nearTop.row, 3);
    EXPECT_FALSE(nearTop.accepted);
    // The last argument caps the moves; 0 leaves the candidate at its pixel.
    const SiftExtremum noMove = refineExtremum(planted.levels(), {1, 6, 20, 0}, 0.01f, 0);
    EXPECT_EQ(noMove.row, 6);
  }
  {
    // Too weak after interpolation.
    const PlantedDogs planted(
        rows, cols, [&](int l, int r, int c) { return quadric(20, 20, 0)(l, r, c) - 0.495f; });
    // The top is 0.5 - 0.495 = 0.005, half the threshold of 0.01.
    EXPECT_FALSE(refineExtremum(planted.levels(), {1, 20, 20, 0}, 0.01f).accepted);
  }
  {
    // A flat neighbourhood gives a singular fit: rejected, no move.
    const PlantedDogs planted(rows, cols, [](int, int, int) { return 0.5f; });
    // Equal values make all differences zero, so there is no curvature to solve for.
    const SiftExtremum e = refineExtremum(planted.levels(), {1, 20, 20, 0}, 0.01f);
    EXPECT_FALSE(e.accepted);
    EXPECT_EQ(e.row, 20);
  }
}

TEST(SiftOrientation, PeaksAndPlateaus) {
  float single[36] = {};
  single[10] = 1;
  smoothOrientationHistogram(single);
  const std::vector<float> one = orientationPeaks(single);
  ASSERT_EQ(one.size(), 1u);
  // Bins are 10 degrees wide and start at -180, so the centre of bin 10 is -180 + 10.5 x 10 = -75
  // degrees; smoothing is symmetric around a lone peak and does not shift it.
  EXPECT_NEAR(one[0], -kPi + 10.5f * kPi / 18, 1e-4);
  // Two neighbouring bins of equal height stay a plateau: no bin exceeds both its neighbours.
  float plateau[36] = {};
  plateau[10] = plateau[11] = 1;
  smoothOrientationHistogram(plateau);
  EXPECT_TRUE(orientationPeaks(plateau).empty());
  // A second peak counts from 80 % of the largest.
  for (const float second : {0.85f, 0.75f}) {
    // Bins 5 and 23 lie half a circle apart, the farthest 36 bins allow, so smoothing leaves the
    // ratio of the two peaks at `second`.
    float two[36] = {};
    two[5] = 1;
    two[23] = second;
    smoothOrientationHistogram(two);
    EXPECT_EQ(orientationPeaks(two).size(), second >= 0.8f ? 2u : 1u) << second;
  }
}

TEST(SiftOrientation, TwoDirectionsGiveTwoOrientations) {
  // Gradients of equal magnitude pointing up in the left half and to the right in the right half.
  SiftImage magnitude(41, 41), direction(41, 41);
  // The middle column points at 1 radian, away from both peaks, and leaves 20 columns on each
  // side, so both directions weigh the same and pass the 80 % rule.
  for (int r = 0; r < 41; ++r)
    for (int c = 0; c < 41; ++c) {
      magnitude.at(r, c) = 1;
      direction.at(r, c) = c < 20 ? kPi / 2 : (c == 20 ? 1.0f : 0.f);
    }
  float histogram[36];
  orientationHistogram(magnitude, direction, 20, 20, 2, histogram);
  const std::vector<float> peaks = orientationPeaks(histogram);
  ASSERT_EQ(peaks.size(), 2u);
  // Peaks come in order of angle, so 0 precedes pi / 2. Each direction lies on a bin boundary, 5
  // degrees or 0.087 radians from the nearest bin centre.
  EXPECT_NEAR(peaks[0], 0, 0.15);  // within one bin of 10 degrees and its offset
  EXPECT_NEAR(peaks[1], kPi / 2, 0.15);
}

TEST(SiftDescriptor, BytesAreNormalisedClampedAndSaturated) {
  // Four dominant elements are each 0.5 after the clamp and the second normalisation: 256,
  // saturated at 255 instead of wrapping to 0.
  float four[128] = {};
  for (int i : {3, 40, 77, 120}) four[i] = 1;
  four[9] = 1e-4f;
  const Descriptor128 bytes = descriptorBytes(four);
  for (int i : {3, 40, 77, 120}) EXPECT_EQ(bytes[i], 255) << i;
  EXPECT_EQ(bytes[9], 0);
  // Many even elements: unit length, 512 x 1 / sqrt(128) = 45.25.
  float even[128];
  std::fill(even, even + 128, 3.f);
  const Descriptor128 flat = descriptorBytes(even);
  EXPECT_EQ(flat[0], 45);
  EXPECT_EQ(flat[127], 45);
  float none[128] = {};
  // Without gradients the length is zero, and dividing by it would give NaN; the result has to be
  // all zeros.
  EXPECT_EQ(descriptorBytes(none), Descriptor128{});
}

TEST(SiftDetector, RefusesWhatItCannotDetect) {
  const Image<unsigned char> image = blobImage(64, 64, {{32, 32, 3, 3, 100}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Keypoint> keypoints;
  LSF_SIFT_Detector detector;
  // NaN compares false with everything and infinity is positive, so a plain test for x <= 0 would
  // let both pass.
  for (const float bad : {0.f, -1.f, nan, inf}) {
    EXPECT_THROW(detector.detect(image, keypoints, bad, 1), std::invalid_argument) << bad;
    EXPECT_THROW(detector.detect(image, keypoints, 1, bad), std::invalid_argument) << bad;
  }
  for (const int scales : {0, -2}) {
    LSF_SIFT_Detector d(0, -1, scales, 10, 0.04f, 25);
    EXPECT_THROW(d.detect(image, keypoints), std::invalid_argument) << scales;
  }
  LSF_SIFT_Detector belowMinusOne(-2, -1, 3, 10, 0.04f, 25);
  EXPECT_THROW(belowMinusOne.detect(image, keypoints), std::invalid_argument);
  for (const float limit : {-1.f, nan}) {
    LSF_SIFT_Detector d(0, -1, 3, 10, 0.04f, limit);
    EXPECT_THROW(d.detect(image, keypoints), std::invalid_argument) << limit;
  }
  // Scaled beyond 2^31 pixels without a limit: refused before anything is allocated.
  LSF_SIFT_Detector unlimited(0, -1, 3, 10, 0.04f, 0);
  // 64 x 1e6 is 6.4e7 pixels a side and about 4.1e15 in all.
  EXPECT_THROW(unlimited.detect(image, keypoints, 1, 1e6f), std::invalid_argument);
  // A tiny scale leaves nothing to detect.
  unlimited.detect(image, keypoints, 1, 1e-6f);
  // 64 x 1e-6 is cut to a size of 0, which counts as an empty image and not as an error. The same
  // detector has just refused a call and still works.
  EXPECT_TRUE(keypoints.empty());
}

TEST(SiftDetector, KeypointsDoNotDependOnThreadsOrEarlierDetections) {
  const Image<unsigned char> image = textureImage(420, 310, 4);
  LSF_SIFT_Detector detector(-1, -1, 3, 10, 0.04f, 0);
  // One detector serves all the runs, so state kept from an earlier call would show up as a
  // difference, as would an order of keypoints that follows the threads.
  const auto detectWith = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<Keypoint> keypoints;
    detector.detect(image, keypoints);
    return keypoints;
  };
  const std::vector<Keypoint> one = detectWith(1);
  ASSERT_GT(one.size(), 100u);
  // 16 and 3 threads split the work differently, and the final 1 repeats the first run after the
  // others have used the detector. Floats are compared exactly, since the split must not change
  // how any value is computed.
  for (const int threads : {16, 3, 1}) {
    const std::vector<Keypoint> other = detectWith(threads);
    ASSERT_EQ(other.size(), one.size()) << threads;
    for (std::size_t i = 0; i < one.size(); ++i) {
      ASSERT_EQ(other[i].x, one[i].x) << threads << " " << i;
      ASSERT_EQ(other[i].y, one[i].y);
      ASSERT_EQ(other[i].scale, one[i].scale);
      ASSERT_EQ(other[i].orientation, one[i].orientation);
      ASSERT_EQ(other[i].descriptor, one[i].descriptor);
    }
  }
  for (const Keypoint& k : one) {
    ASSERT_TRUE(std::isfinite(k.x) && std::isfinite(k.y) && std::isfinite(k.scale) &&
                std::isfinite(k.orientation) && std::isfinite(k.strength));
    // Orientations are angles from -pi to pi, with 0.001 allowed for rounding at the ends.
    ASSERT_GE(k.orientation, -kPi - 1e-3f);
    ASSERT_LE(k.orientation, kPi + 1e-3f);
    ASSERT_LT(k.level, 3);
  }
}

}  // namespace
}  // namespace KVT
