#pragma once

// A model seen from where no photo stood, and what of it lies in the sky. The viewpoints turn the
// middle photo's camera about the point it looks at: about the vertical by 30 and 60 degrees to
// each side, and up over the model. The sky of a photo is a fair mask of bright, textureless
// pixels connected to its top border; a surface point lies in the sky when every photo that sees
// it (within 1 % of the nearest facet's depth there) shows sky at it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/image.h"
#include "data/views.h"
#include "reconstruction/texture/least_squares_texture_testing.h"
#include "reconstruction/texture/turned_view.h"

namespace lvx::testing {

struct Viewpoint {
  std::string name;
  KVT::View view;
};

// From the middle photo's camera: turned about the vertical through the pivot by -60, -30, +30
// and +60 degrees, and turned up by 45 degrees over it.
inline std::vector<Viewpoint> novelViewpoints(const KVT::View& middle, const KVT::Vec3& pivot,
                                              const KVT::Vec3& up) {
  using KVT::operator-;
  constexpr double kDegree = 3.14159265358979323846 / 180;
  std::vector<Viewpoint> out;
  for (int degrees : {-60, -30, 30, 60})
    out.push_back({"turned " + std::string(degrees > 0 ? "+" : "") + std::to_string(degrees),
                   KVT::turnedView(middle, pivot, KVT::rotationAbout(up, degrees * kDegree))});
  KVT::Vec3 across = KVT::cross(up, middle.camera.center - pivot);
  const double length = KVT::norm(across);
  if (length > 0) {
    across = KVT::operator*(1 / length, across);
    // Of the two senses, the one that lifts the camera.
    KVT::View a = KVT::turnedView(middle, pivot, KVT::rotationAbout(across, 45 * kDegree));
    KVT::View b = KVT::turnedView(middle, pivot, KVT::rotationAbout(across, -45 * kDegree));
    out.push_back({"from above", KVT::dot(up, a.camera.center) > KVT::dot(up, b.camera.center)
                                     ? std::move(a)
                                     : std::move(b)});
  }
  return out;
}

// Bright (luminance of at least 170) and textureless (a standard deviation of at most 8 over the
// 5 x 5 pixels around) pixels reached from the top row through such pixels: 255 in the mask.
inline KVT::Image<unsigned char> skyMask(const KVT::Image<KVT::RGB<unsigned char>>& photo) {
  const int w = photo.width(), h = photo.height();
  KVT::Image<float> luminance(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& p = photo(x, y);
      luminance(x, y) = 0.299f * p.r + 0.587f * p.g + 0.114f * p.b;
    }
  const auto candidate = [&](int x, int y) {
    if (luminance(x, y) < 170) return false;
    double sum = 0, squares = 0;
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int u = std::clamp(x + dx, 0, w - 1), v = std::clamp(y + dy, 0, h - 1);
        sum += luminance(u, v), squares += double(luminance(u, v)) * luminance(u, v), ++n;
      }
    const double mean = sum / n;
    return squares / n - mean * mean <= 64;
  };
  KVT::Image<unsigned char> mask(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask(x, y) = 0;
  std::deque<std::pair<int, int>> queue;
  for (int x = 0; x < w; ++x)
    if (candidate(x, 0)) mask(x, 0) = 255, queue.push_back({x, 0});
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const int u = x + dx, v = y + dy;
      if (u < 0 || v < 0 || u >= w || v >= h || mask(u, v)) continue;
      if (!candidate(u, v)) continue;
      mask(u, v) = 255;
      queue.push_back({u, v});
    }
  }
  return mask;
}

// Calls seen(j, u, v) for each view j that sees the point: it projects into the view at pixel
// (u, v) no farther than 1 % beyond the nearest facet there. `buffers` holds the z-buffer of the
// surface through each view.
template <class Seen>
void forEachViewSeeing(const KVT::Views& views, const std::vector<FacetDepths>& buffers,
                       const KVT::Vec3& point, const Seen& seen) {
  for (std::size_t j = 0; j < views.size(); ++j) {
    const KVT::View& view = views[j];
    const KVT::Vec3 q = view.camera.projection.apply(point);
    if (!(q[2] > 0)) continue;
    const int u = int(std::lround(q[0] / q[2])), v = int(std::lround(q[1] / q[2]));
    if (u < 0 || v < 0 || u >= view.imageWidth() || v >= view.imageHeight()) continue;
    const double nearest = buffers[j].depth(u, v);
    if (nearest == 0 || q[2] > 1.01 * nearest) continue;
    seen(j, u, v);
  }
}

// Of each point: -1 where no photo sees it, 1 where every photo that sees it shows sky there, else
// 0.
inline std::vector<signed char> skyPoints(const KVT::Views& views,
                                          const std::vector<KVT::Image<unsigned char>>& sky,
                                          const std::vector<FacetDepths>& buffers,
                                          const std::vector<KVT::Vec3>& points) {
  std::vector<signed char> out(points.size(), -1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    std::size_t seeing = 0, skyward = 0;
    forEachViewSeeing(views, buffers, points[i], [&](std::size_t j, int u, int v) {
      ++seeing;
      skyward += sky[j](u, v) != 0;
    });
    if (seeing) out[i] = skyward == seeing;
  }
  return out;
}

// The share of the rows [top, bottom) of a picture that it covers (alpha not 0).
inline double coveredShare(const KVT::Image<KVT::RGBA<unsigned char>>& picture, int top,
                           int bottom) {
  long long covered = 0, all = 0;
  for (int y = std::max(0, top); y < std::min(bottom, picture.height()); ++y)
    for (int x = 0; x < picture.width(); ++x) covered += picture(x, y).a != 0, ++all;
  return all ? double(covered) / double(all) : 0;
}

}  // namespace lvx::testing
