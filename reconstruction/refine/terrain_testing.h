#pragma once

// A terrain with real irregular detail: an n x n grid (unit spacing) whose heights follow the grey
// values of a photo of the herz-jesus set, sampled every second pixel around its centre.

#include <cmath>
#include <optional>
#include <string>

#include "data/image_file.h"
#include "reconstruction/core/mesh_testing.h"
#include "testing/datasets.h"

namespace lvx::testing {

// Nothing when the photo sets are absent. `accuracy(x, y)` gives each vertex's accuracy.
inline std::optional<MeshLists> photoTerrain(int n, double heightRange,
                                             const std::function<float(double, double)>& accuracy) {
  const auto datasets = datasetsDir();
  if (!datasets) return std::nullopt;
  KVT::PixelBuffer pixels;
  int width = 0, height = 0;
  if (!KVT::readImage(*datasets / "herz-jesus-p8" / "images" / "0003.jpg", pixels, width, height) ||
      width < 2 * n || height < 2 * n)
    return std::nullopt;
  const int x0 = (width - 2 * n) / 2, y0 = (height - 2 * n) / 2;
  const auto grey = [&](double x, double y) {
    const auto& p = pixels[std::size_t(y0 + 2 * int(y)) * width + std::size_t(x0 + 2 * int(x))];
    return (0.299 * p.r + 0.587 * p.g + 0.114 * p.b) / 255 * heightRange;
  };
  MeshLists lists = gridMesh(n, grey, 0);
  for (std::size_t i = 0; i < lists.points.size(); ++i)
    lists.accuracy[i] = accuracy(lists.points[i][0], lists.points[i][1]);
  return lists;
}

}  // namespace lvx::testing
