// The detector on a real photo: invariance to an exact quarter turn, repeatability under
// rotation, halving and anisotropic squeezing beside OpenCV's SIFT in the same harness, detection
// at a photo downsampling rate, and independence from the thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "at/features/keypoint_set.h"
#include "at/features/sift_detector.h"
#include "at/features/sift_testing.h"
#include "testing/datasets.h"

namespace KVT {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The first photo of the surveyed set, decoded once.
const Image<unsigned char>* photo() {
  static const std::optional<Image<unsigned char>> grey = [] {
    const auto datasets = lvx::testing::datasetsDir();
    if (!datasets) return std::optional<Image<unsigned char>>();
    return lvx::testing::loadGreyPhoto(*datasets / "herz-jesus-p8" / "images" / "0000.jpg");
  }();
  return grey ? &*grey : nullptr;
}

#define REQUIRE_PHOTO() \
  if (!photo()) GTEST_SKIP() << "the shared photo sets (../shared/datasets) are absent"

cv::Mat toMat(const Image<unsigned char>& image) {
  cv::Mat mat(image.height(), image.width(), CV_8UC1);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) mat.at<unsigned char>(y, x) = image(x, y);
  return mat;
}

Image<unsigned char> fromMat(const cv::Mat& mat) {
  Image<unsigned char> image(mat.cols, mat.rows);
  for (int y = 0; y < mat.rows; ++y)
    for (int x = 0; x < mat.cols; ++x) image(x, y) = mat.at<unsigned char>(y, x);
  return image;
}

// What the repeatability needs of a keypoint of either detector.
struct Point {
  double x, y, scale, strength;
};

std::vector<Point> ours(const Image<unsigned char>& image, int firstOctave, float anisotropy = 1,
                        float scale = 1) {
  LSF_SIFT_Detector detector(firstOctave, -1, 3, 10, 0.04f, 0);
  std::vector<Keypoint> keypoints;
  detector.detect(image, keypoints, anisotropy, scale);
  std::vector<Point> points;
  for (const Keypoint& k : keypoints) points.push_back({k.x, k.y, k.scale, k.strength});
  return points;
}

std::vector<Point> opencv(const Image<unsigned char>& image) {
  std::vector<cv::KeyPoint> keypoints;
  cv::SIFT::create()->detect(toMat(image), keypoints);
  std::vector<Point> points;
  for (const cv::KeyPoint& k : keypoints)
    points.push_back({k.pt.x, k.pt.y, k.size / 2, k.response});
  return points;
}

// A map of the first image's pixels onto the second's: p2 = A p1 + b.
struct Affine {
  double a, b, c, d, tx, ty;  // [[a, b], [c, d]]
  std::array<double, 2> map(double x, double y) const {
    return {a * x + b * y + tx, c * x + d * y + ty};
  }
  Affine inverse() const {
    const double det = a * d - b * c;
    const Affine i{d / det, -b / det, -c / det, a / det, 0, 0};
    return {i.a, i.b, i.c, i.d, -(i.a * tx + i.b * ty), -(i.c * tx + i.d * ty)};
  }
  double scale() const { return std::sqrt(std::fabs(a * d - b * c)); }
};

// The share of the `count` strongest keypoints of the first image, in the region both images
// show, found again within `tolerance` pixels with a scale ratio within [1/sqrt 2, sqrt 2] among
// the `count` strongest of the second image, over the smaller number in that region.
double repeatability(std::vector<Point> first, std::vector<Point> second, const Affine& map,
                     int width1, int height1, int width2, int height2, std::size_t count = 2000,
                     double tolerance = 2.5) {
  const auto strongest = [count](std::vector<Point>& points) {
    std::sort(points.begin(), points.end(),
              [](const Point& p, const Point& q) { return p.strength > q.strength; });
    if (points.size() > count) points.resize(count);
  };
  strongest(first);
  strongest(second);
  constexpr double kMargin = 16;  // away from the borders of the warped content
  const auto inside = [](const std::array<double, 2>& p, int w, int h) {
    return p[0] >= kMargin && p[1] >= kMargin && p[0] <= w - 1 - kMargin && p[1] <= h - 1 - kMargin;
  };
  const Affine back = map.inverse();
  std::vector<Point> mapped, common2;
  for (const Point& p : first) {
    const auto q = map.map(p.x, p.y);
    if (inside(q, width2, height2) && inside({p.x, p.y}, width1, height1))
      mapped.push_back({q[0], q[1], p.scale * map.scale(), p.strength});
  }
  for (const Point& p : second)
    if (inside(back.map(p.x, p.y), width1, height1) && inside({p.x, p.y}, width2, height2))
      common2.push_back(p);
  std::size_t repeated = 0;
  for (const Point& p : mapped)
    for (const Point& q : common2) {
      const double dx = p.x - q.x, dy = p.y - q.y, ratio = p.scale / q.scale;
      if (dx * dx + dy * dy <= tolerance * tolerance && ratio >= 1 / std::sqrt(2.0) &&
          ratio <= std::sqrt(2.0)) {
        ++repeated;
        break;
      }
    }
  const std::size_t smaller = std::min(mapped.size(), common2.size());
  return smaller ? double(repeated) / smaller : 0;
}

// The photo turned by `degrees` about its centre, same size: a point p goes to map.map(p).
Image<unsigned char> rotated(const Image<unsigned char>& image, double degrees, Affine& map) {
  const cv::Point2f centre((image.width() - 1) / 2.f, (image.height() - 1) / 2.f);
  const cv::Mat m = cv::getRotationMatrix2D(centre, degrees, 1.0);
  map = {m.at<double>(0, 0), m.at<double>(0, 1), m.at<double>(1, 0),
         m.at<double>(1, 1), m.at<double>(0, 2), m.at<double>(1, 2)};
  cv::Mat out;
  cv::warpAffine(toMat(image), out, m, toMat(image).size(), cv::INTER_LINEAR);
  return fromMat(out);
}

// The photo resized by area averaging to width x height; pixel centres map as
// p2 = (p1 + 0.5) s - 0.5 per axis.
Image<unsigned char> resized(const Image<unsigned char>& image, int width, int height,
                             Affine& map) {
  cv::Mat out;
  cv::resize(toMat(image), out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  const double sx = double(width) / image.width(), sy = double(height) / image.height();
  map = {sx, 0, 0, sy, 0.5 * sx - 0.5, 0.5 * sy - 0.5};
  return fromMat(out);
}

class SiftPhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_ = omp_get_max_threads();
    omp_set_num_threads(std::min(threads_, 4));
  }
  void TearDown() override { omp_set_num_threads(threads_); }
  int threads_ = 1;
};

TEST_F(SiftPhoto, AQuarterTurnTurnsTheKeypoints) {
  REQUIRE_PHOTO();
  const int n = 1023;
  const Image<unsigned char> original =
      lvx::testing::crop(*photo(), (photo()->width() - n) / 2, (photo()->height() - n) / 2, n, n);
  Image<unsigned char> turned(n, n);  // clockwise: (x, y) goes to (n - 1 - y, x)
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) turned(n - 1 - y, x) = original(x, y);
  LSF_SIFT_Detector detector;
  std::vector<Keypoint> before, after;
  detector.detect(original, before);
  detector.detect(turned, after);
  ASSERT_GT(before.size(), 300u);

  // The turned keypoint of k: within `tolerance` pixels of its turned position, of its scale
  // within `scaleTolerance`, its orientation a quarter turn less (directions turn with the image).
  const auto turnedOf = [&](const Keypoint& k, double tolerance, double scaleTolerance) {
    const double x = n - 1 - k.y, y = k.x;
    for (std::size_t j = 0; j < after.size(); ++j) {
      const Keypoint& t = after[j];
      if (std::hypot(t.x - x, t.y - y) <= tolerance &&
          std::fabs(t.scale / k.scale - 1) <= scaleTolerance &&
          std::fabs(std::remainder(t.orientation - (k.orientation - kPi / 2), 2 * kPi)) < 0.05)
        return static_cast<std::ptrdiff_t>(j);
    }
    return std::ptrdiff_t{-1};
  };
  // Keeping the pixels of even row and column of trunc(n / 2) rows and columns takes rows 0 to
  // n - 3 of an odd-sized image, and rows 2 to n - 1 once it is turned: only the first octave
  // sees the turned pixels exactly. Later octaves sample the turned photo one pixel of the first
  // octave aside, and find their keypoints again near the turned positions.
  std::vector<std::pair<std::size_t, std::size_t>> exact;
  std::size_t firstOctave = 0, near = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].octave == 0) {
      ++firstOctave;
      const std::ptrdiff_t j = turnedOf(before[i], 0.05, 1e-3);
      if (j >= 0) exact.emplace_back(i, j);
    } else if (turnedOf(before[i], 0.5 * (1 << before[i].octave), 0.1) >= 0) {
      ++near;
    }
  }
  std::printf("first octave: %zu of %zu turned exactly; later octaves: %zu of %zu near\n",
              exact.size(), firstOctave, near, before.size() - firstOctave);
  EXPECT_GE(double(exact.size()), 0.95 * firstOctave);
  EXPECT_GE(double(near), 0.85 * (before.size() - firstOctave));

  const auto nearest = [](const Keypoint& k, const std::vector<Keypoint>& among) {
    std::size_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t j = 0; j < among.size(); ++j) {
      int d = 0;
      for (int e = 0; e < 128; ++e) {
        const int diff = int(k.descriptor[e]) - among[j].descriptor[e];
        d += diff * diff;
      }
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    return best;
  };
  std::size_t mutual = 0;
  for (const auto& [i, j] : exact)
    if (nearest(before[i], after) == j && nearest(after[j], before) == i) ++mutual;
  EXPECT_GE(double(mutual), 0.95 * exact.size()) << mutual << " of " << exact.size();
}

TEST_F(SiftPhoto, RepeatabilityBesideOpenCV) {
  REQUIRE_PHOTO();
  const Image<unsigned char>& image = *photo();
  const int w = image.width(), h = image.height();
  const std::vector<Point> oursOriginal = ours(image, -1), cvOriginal = opencv(image);

  Affine turn{}, half{};
  const Image<unsigned char> turnedImage = rotated(image, 30, turn);
  const Image<unsigned char> halfImage = resized(image, w / 2, h / 2, half);
  struct Case {
    const char* name;
    const Image<unsigned char>& image;
    const Affine& map;
  } cases[] = {{"turned by 30 degrees", turnedImage, turn}, {"halved", halfImage, half}};
  for (const Case& c : cases) {
    const double our = repeatability(oursOriginal, ours(c.image, -1), c.map, w, h, c.image.width(),
                                     c.image.height());
    const double reference =
        repeatability(cvOriginal, opencv(c.image), c.map, w, h, c.image.width(), c.image.height());
    std::printf("%s: repeatability %.3f, OpenCV %.3f\n", c.name, our, reference);
    EXPECT_GE(our, 0.9 * reference) << c.name;
  }

  // Detected at the photo downsampling rate 0.5, keypoints come back in the photo's pixels and
  // repeat against the full-resolution detection as the halved photo does.
  const double halvedFigure = repeatability(oursOriginal, ours(halfImage, -1), half, w, h,
                                            halfImage.width(), halfImage.height());
  const Affine identity{1, 0, 0, 1, 0, 0};
  const double atRate = repeatability(oursOriginal, ours(image, -1, 1, 0.5f), identity, w, h, w, h);
  std::printf("scale 0.5: repeatability %.3f, halved photo %.3f\n", atRate, halvedFigure);
  EXPECT_NEAR(atRate, halvedFigure, 0.05);
}

TEST_F(SiftPhoto, AnisotropyUndoesASqueeze) {
  REQUIRE_PHOTO();
  const Image<unsigned char>& image = *photo();
  const int w = image.width(), h = image.height();
  const int narrow = static_cast<int>(std::lround(0.6 * w)),
            low = static_cast<int>(std::lround(0.6 * h));
  Affine squeeze{}, reduce{};
  const Image<unsigned char> squeezed = resized(image, narrow, h, squeeze);
  const Image<unsigned char> reduced = resized(image, narrow, low, reduce);
  const std::vector<Point> original = ours(image, 0);
  const double withAnisotropy =
      repeatability(original, ours(squeezed, 0, 0.6f), squeeze, w, h, narrow, h);
  const double without = repeatability(original, ours(squeezed, 0, 1), squeeze, w, h, narrow, h);
  const double isotropic = repeatability(original, ours(reduced, 0), reduce, w, h, narrow, low);
  std::printf("squeezed to 0.6: anisotropy 0.6 %.3f, anisotropy 1 %.3f, isotropic 0.6 %.3f\n",
              withAnisotropy, without, isotropic);
  EXPECT_NEAR(withAnisotropy, isotropic, 0.05);
  EXPECT_GE(withAnisotropy, without + 0.1);
}

TEST_F(SiftPhoto, KeypointsDoNotDependOnThreadsOrEarlierDetections) {
  REQUIRE_PHOTO();
  LSF_SIFT_Detector detector;
  const auto detectSorted = [&](int threads) {
    omp_set_num_threads(threads);
    std::vector<Keypoint> keypoints;
    detector.detect(*photo(), keypoints);
    std::sort(keypoints.begin(), keypoints.end(), [](const Keypoint& a, const Keypoint& b) {
      return std::tie(a.y, a.x, a.scale, a.orientation) <
             std::tie(b.y, b.x, b.scale, b.orientation);
    });
    return keypoints;
  };
  const std::vector<Keypoint> one = detectSorted(1);
  ASSERT_GT(one.size(), 1000u);
  for (const int threads : {16, 16}) {
    const std::vector<Keypoint> many = detectSorted(threads);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      ASSERT_EQ(std::tie(many[i].x, many[i].y, many[i].scale, many[i].orientation, many[i].strength,
                         many[i].type, many[i].octave, many[i].level),
                std::tie(one[i].x, one[i].y, one[i].scale, one[i].orientation, one[i].strength,
                         one[i].type, one[i].octave, one[i].level))
          << i;
      ASSERT_EQ(many[i].descriptor, one[i].descriptor) << i;
    }
  }

  // The suppression radii of the thinning on these real keypoints, against a brute-force search.
  std::vector<float> radii(one.size(), std::numeric_limits<float>::max());
  for (std::size_t p = 0; p < one.size(); ++p)
    for (const Keypoint& q : one)
      if (double(q.strength) > double(one[p].strength) / 0.99) {
        const float dx = one[p].x - q.x, dy = one[p].y - q.y;
        radii[p] = std::min(radii[p], dx * dx + dy * dy);
      }
  std::vector<float> sorted = radii;
  std::sort(sorted.begin(), sorted.end(), std::greater<float>());
  const std::vector<std::size_t> kept =
      selectKeypointsByANMS(one, 2000, photo()->width(), photo()->height(), 100);
  ASSERT_EQ(kept.size(), 2000u);
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(radii[kept[i]], sorted[i]) << i;
}

}  // namespace
}  // namespace KVT
