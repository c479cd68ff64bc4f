/*
 * Matches keypoints of two photos whose epipolar geometry is known, comparing descriptors only
 * where the epipolar lines agree. Each line through the epipole of photo 2 is named by a pixel on
 * that photo's border, numbered as a bucket. Keypoints of photo 1 are sorted by bucket, and each
 * keypoint of photo 2 then visits the range of buckets its threshold allows. The two best
 * distances are kept per keypoint of photo 1, and a ratio test decides at the end.
 */
#include "at/features/guided_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "at/features/keypoint_set.h"

namespace KVT {

// Numbers the border pixels clockwise from the top left; (x, y) must lie on the border. In a 4 by
// 3 image, (3, 0) is 3, (3, 2) is 5, (0, 2) is 8 and (0, 1) is 9, the last of 10.
long long borderIndex(int x, int y, int width, int height) {
  const long long W = width, H = height;
  if (y == 0) return x;
  if (x == width - 1) return W + y - 1;
  if (y == height - 1) return 2 * W + H - x - 3;
  return 2 * W + 2 * H - 4 - y;
}

namespace {

// With a single candidate, secondBest stays at the maximum, so the ratio test passes in practice.
struct Candidate {
  float best = std::numeric_limits<float>::max();
  float secondBest = std::numeric_limits<float>::max();
  std::int32_t bestIndex = -1;
};

bool isFinite(const KVT::Matrix_3& m) {
  for (double v : m.elements())
    if (!std::isfinite(v)) return false;
  return true;
}

// The border bucket of the line through the epipole and the point (x, y); nothing when the line
// is not defined.
std::optional<long long> bucketOfLine(const std::array<double, 3>& line, int width, int height) {
  const std::optional<BorderPixel> pixel = lineBorderPoint(line, width, height);
  if (!pixel) return std::nullopt;
  return borderIndex((*pixel)[0], (*pixel)[1], width, height);
}

std::array<double, 3> lineThrough(const Vec3& e, double x, double y) {
  const Vec3 l = cross(e, Vec3{x, y, 1});
  return {l[0], l[1], l[2]};
}

}  // namespace

void matchKeypointsGuided(const Camera& camera1, const Camera& camera2,
                          const KeypointSet& keypoints1, const KeypointSet& keypoints2,
                          const KVT::Matrix_3& relation, const Vec3& epipole, double threshold,
                          std::vector<KeypointMatch>& output, double ratio) {
  KVT::Matrix_3 F = relation;
  Vec3 e = epipole;
  if (!isFinite(F) || !std::isfinite(e[0]) || !std::isfinite(e[1]) || !std::isfinite(e[2]) ||
      !std::isfinite(threshold))
    return;
  // F and e change sign together, so lines computed from either keep their orientation relative to
  // each other.
  if (e[2] < 0) {
    F = F * -1.0;
    e = -1.0 * e;
  }
  const int W = camera2.width, H = camera2.height;
  if (W < 2 || H < 2) return;
  const long long buckets = 2LL * W + 2LL * H - 4;

  std::vector<Candidate> candidates(keypoints1.size());
  const int groups = std::min(keypoints1.typeCount(), keypoints2.typeCount());
  // The keypoints of photo 1 of one group, ordered by bucket, then by index.
  std::vector<std::pair<long long, std::uint32_t>> byBucket;
  for (int group = 0; group < groups; ++group) {
    const auto [first1, end1] = keypoints1.typeRows(group);
    const auto [first2, end2] = keypoints2.typeRows(group);
    byBucket.clear();
    for (std::size_t i = first1; i < end1; ++i) {
      // Epipolar lines are straight only in undistorted coordinates.
      const Vec2 p = camera1.undistortPixel(keypoints1.positions[i]);
      const Vec3 l = F * Vec3{p[0], p[1], 1};
      if (const std::optional<long long> b = bucketOfLine({l[0], l[1], l[2]}, W, H))
        byBucket.emplace_back(*b, static_cast<std::uint32_t>(i));
    }
    std::sort(byBucket.begin(), byBucket.end());
    const auto visit = [&](long long from, long long to, std::size_t j) {
      // Every keypoint of photo 1 in buckets from..to (both included, no wrap here).
      auto it = std::lower_bound(byBucket.begin(), byBucket.end(),
                                 std::make_pair(from, std::uint32_t{0}));
      const unsigned char* d2 = keypoints2.descriptor(j);
      for (; it != byBucket.end() && it->first <= to; ++it) {
        Candidate& c = candidates[it->second];
        // A distance that is not below secondBest changes nothing, so it serves as the bound.
        const float d =
            boundedSquaredDescriptorDistance(keypoints1.descriptor(it->second), d2, c.secondBest);
        if (d < c.best) {
          c.secondBest = c.best;
          c.best = d;
          c.bestIndex = static_cast<std::int32_t>(j);
        } else if (d < c.secondBest) {
          c.secondBest = d;
        }
      }
    };
    for (std::size_t j = first2; j < end2 && !byBucket.empty(); ++j) {
      const Vec2 p = camera2.undistortPixel(keypoints2.positions[j]);
      // The normal of the line through e and p: the first two components of their cross product.
      const double nx = e[1] - p[1] * e[2], ny = p[0] * e[2] - e[0];
      // Scales the normal to the threshold's length: normal (3, 4) and threshold 2 give k = 0.4
      // and the offset (1.2, 1.6).
      const double k = threshold / std::sqrt(nx * nx + ny * ny);
      const std::optional<long long> b1 =
          bucketOfLine(lineThrough(e, p[0] - k * nx, p[1] - k * ny), W, H);
      const std::optional<long long> b2 =
          bucketOfLine(lineThrough(e, p[0] + k * nx, p[1] + k * ny), W, H);
      if (!b1 || !b2) continue;  // the keypoint sits on the epipole: no band
      // A band may cross the top left corner, where numbering restarts: with 10 buckets, 8 to 1
      // becomes 8..9 and 0..1.
      if (*b1 <= *b2) {
        visit(*b1, *b2, j);
      } else {
        visit(*b1, buckets - 1, j);
        visit(0, *b2, j);
      }
    }
  }
  // The distances are squared, so the ratio is too: 0.8 becomes 0.64.
  const float ratio2 = static_cast<float>(ratio * ratio);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // Matches are appended to the output; several keypoints of photo 1 may share one of photo 2.
    if (c.bestIndex >= 0 && c.best <= ratio2 * c.secondBest)
      output.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(c.bestIndex)});
  }
}

}  // namespace KVT
