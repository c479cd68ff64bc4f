#pragma once

// Points of the surveyed facade photo set for the surface tests and benchmarks: keypoint matches
// triangulated with the surveyed cameras, and the views of those cameras.

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "at/features/keypoint_file.h"
#include "at/features/keypoint_set.h"
#include "at/features/sift_detector.h"
#include "at/features/sift_testing.h"
#include "data/tracks.h"
#include "data/views.h"
#include "testing/capture.h"
#include "testing/ground_truth.h"
#include "testing/surveyed_view.h"

namespace lvx::testing {

using Point = std::array<double, 3>;

inline Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Point& a, const Point& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The point nearest to both rays of a match, or nothing when it reprojects more than a pixel off
// in either photo or lies behind one of them.
inline std::optional<Point> triangulate(const SurveyedCamera& a, const KVT::Vec2& pa,
                                        const SurveyedCamera& b, const KVT::Vec2& pb) {
  const Point da = sub(surveyedBackProjection(a, pa[0], pa[1], 1), a.C);
  const Point db = sub(surveyedBackProjection(b, pb[0], pb[1], 1), b.C);
  const Point w = sub(a.C, b.C);
  const double aa = dot(da, da), ab = dot(da, db), bb = dot(db, db);
  const double d = aa * bb - ab * ab;
  if (d <= 1e-12 * aa * bb) return std::nullopt;
  const double s = (ab * dot(db, w) - bb * dot(da, w)) / d;
  const double t = (aa * dot(db, w) - ab * dot(da, w)) / d;
  Point x;
  for (int k = 0; k < 3; ++k) x[k] = (a.C[k] + s * da[k] + b.C[k] + t * db[k]) / 2;
  for (const auto& [camera, pixel] : {std::pair{&a, pa}, std::pair{&b, pb}}) {
    const auto p = surveyedProjection(*camera, x);
    if (p.depth <= 0.5 || std::hypot(p.u - pixel[0], p.v - pixel[1]) > 1) return std::nullopt;
  }
  return x;
}

// Tracks of keypoint matches between every two photos whose triangulation agrees with the
// survey, chained across photos (a chain that reaches one photo twice is dropped), placed at the
// mean of its pairs' points and kept when every photo sees it within 1.5 pixels. Accuracy is the
// depth error of a one-pixel mismatch over the widest baseline; sampling and normal stay unknown,
// as the tool estimates them.
inline KVT::Tracks facadeTracks(const std::filesystem::path& set,
                                const std::vector<SurveyedCamera>& cams,
                                const std::filesystem::path& dir) {
  const int photos = static_cast<int>(cams.size());
  std::vector<KVT::KeypointSet> sets(photos);
  for (int i = 0; i < photos; ++i) {
    const auto grey = loadGreyPhoto(set / "images" / cams[i].photo);
    if (!grey) return {};
    std::vector<KVT::Keypoint> keypoints;
    KVT::LSF_SIFT_Detector(0, -1, 3, 10, 0.01f, 25).detect(*grey, keypoints);
    const auto path = dir / (cams[i].photo + ".bin");
    const auto loaded = capture([&] {
      return KVT::saveKeypoints(keypoints, std::vector<KVT::KeypointColour>(keypoints.size()),
                                grey->width(), grey->height(), path) &&
             sets[i].loadAll(path, -1, 4);
    });
    if (!loaded.ok) return {};
  }
  std::vector<std::unique_ptr<KVT::DescriptorIndex>> indices;
  std::vector<std::size_t> first{0};
  for (int i = 0; i < photos; ++i) {
    indices.push_back(std::make_unique<KVT::DescriptorIndex>(sets[i], 0));
    first.push_back(first.back() + sets[i].size());
  }
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < photos; ++i)
    for (int j = i + 1; j < photos; ++j) pairs.emplace_back(i, j);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> links(pairs.size());
#pragma omp parallel for schedule(dynamic)
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto [i, j] = pairs[p];
    std::vector<KVT::KeypointMatch> matches;
    KVT::matchKeypointsOfType(sets[i], sets[j], *indices[j], 0, matches, 0.8, 0);
    for (const KVT::KeypointMatch& m : matches)
      if (triangulate(cams[i], sets[i].positions[m.first], cams[j], sets[j].positions[m.second]))
        links[p].emplace_back(first[i] + m.first, first[j] + m.second);
  }
  // Chains of linked keypoints, numbered over all photos.
  std::vector<std::size_t> root(first.back());
  for (std::size_t k = 0; k < root.size(); ++k) root[k] = k;
  const auto find = [&](std::size_t k) {
    while (root[k] != k) k = root[k] = root[root[k]];
    return k;
  };
  for (const auto& pairLinks : links)
    for (const auto& [a, b] : pairLinks) root[find(a)] = find(b);
  std::map<std::size_t, std::vector<std::size_t>> chains;
  for (std::size_t k = 0; k < root.size(); ++k) chains[find(k)].push_back(k);

  KVT::Tracks tracks;
  for (const auto& [key, members] : chains) {
    if (members.size() < 2) continue;
    std::vector<std::pair<int, KVT::Vec2>> seen;
    for (const std::size_t k : members) {
      const int photo = int(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
      seen.emplace_back(photo, sets[photo].positions[k - first[photo]]);
    }
    bool twice = false;
    for (std::size_t a = 1; a < seen.size(); ++a)
      twice = twice || seen[a].first == seen[a - 1].first;
    if (twice) continue;
    Point sum{0, 0, 0};
    int count = 0;
    double baseline = 0;
    for (std::size_t a = 0; a < seen.size(); ++a)
      for (std::size_t b = a + 1; b < seen.size(); ++b) {
        const SurveyedCamera& ca = cams[seen[a].first];
        const SurveyedCamera& cb = cams[seen[b].first];
        const auto x = triangulate(ca, seen[a].second, cb, seen[b].second);
        if (!x) continue;
        for (int k = 0; k < 3; ++k) sum[k] += (*x)[k];
        ++count;
        baseline = std::max(baseline, std::sqrt(dot(sub(ca.C, cb.C), sub(ca.C, cb.C))));
      }
    if (count == 0) continue;
    const Point x{sum[0] / count, sum[1] / count, sum[2] / count};
    KVT::Track t;
    double depth = 0;
    for (const auto& [photo, pixel] : seen) {
      const auto q = surveyedProjection(cams[photo], x);
      if (q.depth <= 0.5 || std::hypot(q.u - pixel[0], q.v - pixel[1]) > 1.5) twice = true;
      depth = std::max(depth, q.depth);
      t.visibility.push_back(photo);
    }
    if (twice) continue;
    t.position = {x[0], x[1], x[2]};
    t.accuracy = float(depth * depth / (cams[seen[0].first].K[0][0] * baseline));
    tracks.push_back(t);
  }
  return tracks;
}

// The box of the middle 96 % of the points along each axis, widened by a tenth of its size: the
// facade without the stray matches.
inline std::array<double, 6> facadeBox(const KVT::Tracks& tracks) {
  std::array<double, 6> box{};
  for (int k = 0; k < 3; ++k) {
    std::vector<double> v;
    for (const KVT::Track& t : tracks) v.push_back(t.position[k]);
    std::sort(v.begin(), v.end());
    const double lo = v[v.size() * 2 / 100], hi = v[v.size() * 98 / 100];
    box[k] = lo - (hi - lo) / 10;
    box[k + 3] = hi + (hi - lo) / 10;
  }
  return box;
}

inline bool inBox(const std::array<double, 6>& box, const KVT::Vec3& x) {
  for (int k = 0; k < 3; ++k)
    if (x[k] < box[k] || x[k] > box[k + 3]) return false;
  return true;
}

// The tracks that lie in the facade box of `tracks`.
inline KVT::Tracks inFacadeBox(const KVT::Tracks& tracks) {
  const std::array<double, 6> box = facadeBox(tracks);
  KVT::Tracks inside;
  for (const KVT::Track& t : tracks)
    if (inBox(box, t.position)) inside.push_back(t);
  return inside;
}

}  // namespace lvx::testing
