// Descriptor matching of the detector's keypoints on the surveyed photo set, scored by the
// epipolar geometry of the surveyed cameras, beside OpenCV's SIFT keypoints through the same
// matching.

#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "at/features/keypoint_file.h"
#include "at/features/keypoint_set.h"
#include "at/features/sift_detector.h"
#include "at/features/sift_testing.h"
#include "testing/datasets.h"
#include "testing/ground_truth.h"
#include "testing/temp_dir.h"

namespace KVT {
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
  return m;
}
Matrix transpose(const Matrix& a) {
  Matrix m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = a[j][i];
  return m;
}
// The inverse of an upper-triangular calibration matrix.
Matrix inverseCalibration(const Matrix& k) {
  const double fx = k[0][0], s = k[0][1], cx = k[0][2], fy = k[1][1], cy = k[1][2];
  return {
      {{1 / fx, -s / (fx * fy), (s * cy - cx * fy) / (fx * fy)}, {0, 1 / fy, -cy / fy}, {0, 0, 1}}};
}

// The fundamental matrix taking a pixel of camera a to its epipolar line in camera b.
Matrix fundamental(const lvx::testing::SurveyedCamera& a, const lvx::testing::SurveyedCamera& b) {
  // A point of a's frame X_a goes to b's frame as R X_a + t.
  const Matrix r = multiply(transpose(b.R), a.R);
  std::array<double, 3> t{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) t[i] += b.R[k][i] * (a.C[k] - b.C[k]);
  const Matrix cross = {{{0, -t[2], t[1]}, {t[2], 0, -t[0]}, {-t[1], t[0], 0}}};
  return multiply(transpose(inverseCalibration(b.K)),
                  multiply(multiply(cross, r), inverseCalibration(a.K)));
}

// The larger of the distances of each point to the other's epipolar line.
double epipolarDistance(const Matrix& f, const Vec2& p, const Vec2& q) {
  const std::array<double, 3> x{p[0], p[1], 1}, y{q[0], q[1], 1};
  std::array<double, 3> inB{}, inA{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      inB[i] += f[i][k] * x[k];
      inA[i] += f[k][i] * y[k];
    }
  const double residual = y[0] * inB[0] + y[1] * inB[1] + inB[2];
  return std::max(std::fabs(residual) / std::hypot(inB[0], inB[1]),
                  std::fabs(residual) / std::hypot(inA[0], inA[1]));
}

struct PairScore {
  std::size_t matches = 0;
  std::size_t consistent = 0;
};

// Matches of every type of a against b (searched in b's indices, one per type, built once for all
// pairs and shared by the threads), ratio 0.6, scored against the surveyed geometry.
PairScore scorePair(const KeypointSet& a, const KeypointSet& b,
                    const std::vector<std::unique_ptr<DescriptorIndex>>& indices, const Matrix& f) {
  PairScore score;
  for (int type = 0; type < std::min(a.typeCount(), b.typeCount()); ++type) {
    std::vector<KeypointMatch> matches;
    matchKeypointsOfType(a, b, *indices[type], type, matches, 0.6, 0);
    score.matches += matches.size();
    for (const KeypointMatch& m : matches)
      if (epipolarDistance(f, a.positions[m.first], b.positions[m.second]) <= 2) ++score.consistent;
  }
  return score;
}

// A set of one type from OpenCV's keypoints and descriptors.
KeypointSet openCvSet(const std::vector<cv::KeyPoint>& keypoints, const cv::Mat& descriptors) {
  KeypointSet set;
  set.typeOffsets = {0, static_cast<std::int32_t>(keypoints.size())};
  for (std::size_t k = 0; k < keypoints.size(); ++k) {
    set.positions.push_back({keypoints[k].pt.x, keypoints[k].pt.y});
    set.orientations.push_back(keypoints[k].angle);
    set.colours.push_back({});
    for (int e = 0; e < 128; ++e)
      set.descriptors.push_back(cv::saturate_cast<unsigned char>(descriptors.at<float>(int(k), e)));
  }
  return set;
}

TEST(KeypointMatchingOnPhotos, NeighbouringPhotosMatchAlongTheirEpipolarLines) {
  const auto datasets = lvx::testing::datasetsDir();
  if (!datasets) GTEST_SKIP() << "the shared photo sets (../shared/datasets) are absent";
  const auto set = *datasets / "herz-jesus-p8";
  const auto cameras = lvx::testing::readSurveyedCameras(set / "ground-truth");
  ASSERT_TRUE(cameras);
  const int photos = static_cast<int>(cameras->size());
  ASSERT_EQ(photos, 8);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(std::min(threads, 4));

  lvx::testing::TempDir dir;
  std::vector<Image<unsigned char>> greys;
  for (int i = 0; i < photos; ++i) {
    auto grey = lvx::testing::loadGreyPhoto(set / "images" / (*cameras)[i].photo);
    ASSERT_TRUE(grey);
    greys.push_back(std::move(*grey));
  }
  // Ours through keypoint files, as the matchers read them; one detection at a time.
  std::vector<KeypointSet> ours(photos), reference(photos);
  LSF_SIFT_Detector detector;
  for (int i = 0; i < photos; ++i) {
    std::vector<Keypoint> keypoints;
    detector.detect(greys[i], keypoints);
    const auto path = dir / ((*cameras)[i].photo + ".bin");
    ASSERT_TRUE(saveKeypoints(keypoints, std::vector<KeypointColour>(keypoints.size()),
                              greys[i].width(), greys[i].height(), path));
    ASSERT_TRUE(ours[i].loadAll(path, -1, 4));
  }
  // OpenCV's detections side by side, each on one thread.
  cv::setNumThreads(1);
#pragma omp parallel for schedule(dynamic)
  for (int i = 0; i < photos; ++i) {
    cv::Mat mat(greys[i].height(), greys[i].width(), CV_8UC1);
    for (int y = 0; y < greys[i].height(); ++y)
      std::memcpy(mat.ptr(y), greys[i].row(y), static_cast<std::size_t>(greys[i].width()));
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::SIFT::create()->detectAndCompute(mat, cv::noArray(), keypoints, descriptors);
    reference[i] = openCvSet(keypoints, descriptors);
  }
  // One index per photo and type, built once and searched by every pair and thread.
  std::vector<std::vector<std::unique_ptr<DescriptorIndex>>> ourIndices(photos),
      referenceIndices(photos);
  for (int i = 0; i < photos; ++i) {
    for (int type = 0; type < ours[i].typeCount(); ++type)
      ourIndices[i].push_back(std::make_unique<DescriptorIndex>(ours[i], type));
    referenceIndices[i].push_back(std::make_unique<DescriptorIndex>(reference[i], 0));
  }

  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < photos; ++i)
    for (int j = i + 1; j < photos; ++j) pairs.emplace_back(i, j);
  std::vector<PairScore> ourScores(pairs.size()), referenceScores(pairs.size());
#pragma omp parallel for schedule(dynamic)
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto [i, j] = pairs[p];
    const Matrix f = fundamental((*cameras)[i], (*cameras)[j]);
    ourScores[p] = scorePair(ours[i], ours[j], ourIndices[j], f);
    referenceScores[p] = scorePair(reference[i], reference[j], referenceIndices[j], f);
  }
  omp_set_num_threads(threads);

  std::size_t ourTotal = 0, referenceTotal = 0;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto [i, j] = pairs[p];
    const PairScore& o = ourScores[p];
    const PairScore& r = referenceScores[p];
    ourTotal += o.consistent;
    referenceTotal += r.consistent;
    std::printf("pair %d-%d: ours %zu of %zu consistent, OpenCV %zu of %zu\n", i, j, o.consistent,
                o.matches, r.consistent, r.matches);
    if (j == i + 1) {
      EXPECT_GE(o.consistent, 300u) << i << "-" << j;
      EXPECT_GE(double(o.consistent), 0.9 * o.matches) << i << "-" << j;
    }
  }
  std::printf("all pairs: ours %zu consistent matches, OpenCV %zu\n", ourTotal, referenceTotal);
  EXPECT_GE(double(ourTotal), 0.9 * referenceTotal);
}

}  // namespace
}  // namespace KVT
