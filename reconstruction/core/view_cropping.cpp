/*
 * Finds the pixels of each view that are in use and shrinks the view's window to them. The point
 * and triangle functions project geometry into the views, gather one box per view at the view's
 * position, and hand the boxes to cropToBoxes, which rebuilds the collection without the empty
 * ones. The source-triangle function edits views in place instead, so positions stay valid and an
 * unused view is left with an empty window. The size limit at the end uses no geometry, only the
 * window sides.
 */
#include "reconstruction/core/view_cropping.h"

#include "reconstruction/core/gpu_view.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace KVT {

void cropToBoxes(Views& views, const std::vector<Box2i>& boxes, int margin) {
  if (boxes.size() != views.size())
    throw std::invalid_argument("cropToBoxes: one box per view expected");
  Views cropped;
  for (size_t i = 0; i < views.size(); ++i) {
    // A copy, since the caller's boxes are const; the margin is added only to a box that holds
    // pixels.
    Box2i box = boxes[i];
    if (box.isEmpty()) continue;
    box.dilate(margin);
    box.intersect(Box2i(0, 0, views[i].imageWidth() - 1, views[i].imageHeight() - 1));
    // Clipping can empty a box: 200..300 in a window 100 pixels wide leaves nothing.
    if (box.isEmpty()) continue;
    cropped.insert(views[i].cropped(box));
  }
  // Replaced only after the loop, because boxes[i] is matched to views[i] by position.
  views = std::move(cropped);
}

void cropToVisiblePoints(Views& views, const Tracks& points, int margin) {
  std::vector<Box2i> boxes(views.size());
  for (const Track& track : points)
    for (int32_t id : track.visibility) {
      const int64_t position = views.positionOf(id);
      if (position < 0) continue;
      const View& view = views[size_t(position)];
      if (!view.isVisible(track.position)) continue;
      const std::array<double, 2> pixel = projectPoint(view.camera.projection, track.position);
      boxes[size_t(position)].extend(int32_t(std::floor(pixel[0] + 0.5)),
                                     int32_t(std::floor(pixel[1] + 0.5)));
    }
  cropToBoxes(views, boxes, margin);
}

void cropViewsToTriangles(Views& views, const std::vector<CropTriangle>& triangles, int margin) {
  // Sized before the parallel loop: each iteration writes its own element and only reads the
  // views, so no lock is needed.
  std::vector<Box2i> boxes(views.size());
  const long count = long(views.size());
#pragma omp parallel for
  for (long i = 0; i < count; ++i) {
    const View& view = views[size_t(i)];
    const Vec3& o = view.camera.center;
    const double w = view.imageWidth(), h = view.imageHeight();
    Box2i& box = boxes[size_t(i)];
    for (const CropTriangle& t : triangles) {
      // Skips triangles seen from behind or edge-on; one without area has a zero normal and goes
      // too.
      if (dot(o - t[0], cross(t[1] - t[0], t[2] - t[0])) <= 0) continue;
      for (const Vec3& corner : t) {
        double depth = 0;
        const std::array<double, 2> p = projectPoint(view.camera.projection, corner, &depth);
        // Written as a negated test so that NaN coordinates are rejected before the conversion to
        // int. With w = 100, 99 passes and 99.5 does not.
        if (!(p[0] >= 0 && p[1] >= 0 && p[0] <= w - 1 && p[1] <= h - 1)) continue;
        if (depth < view.nearDepth || depth > view.farDepth) continue;
        box.extend(int32_t(std::floor(p[0] + 0.5)), int32_t(std::floor(p[1] + 0.5)));
      }
    }
  }
  cropToBoxes(views, boxes, margin);
}

void cropViewsToSourceTriangles(Views& views, const std::vector<SourceTriangle>& triangles,
                                int margin, double sampling) {
  std::vector<Box2i> boxes(views.size());
  std::vector<double> sums(views.size(), 0);
  std::vector<int64_t> counts(views.size(), 0);
  for (const SourceTriangle& t : triangles) {
    if (t.source < 0 || size_t(t.source) >= views.size()) continue;
    const size_t s = size_t(t.source);
    const View& view = views[s];
    const double f = std::max(view.camera.fx, view.camera.fy);
    for (const Vec3& corner : t.corners) {
      double depth = 0;
      const std::array<double, 2> p = projectPoint(view.camera.projection, corner, &depth);
      // A corner behind the camera projects mirrored and has no pixel size.
      if (!(depth > 0)) continue;
      // Corners outside the window still count here; the box is clipped once the level is settled.
      boxes[s].extend(int32_t(std::floor(p[0] + 0.5)), int32_t(std::floor(p[1] + 0.5)));
      sums[s] += f / depth;
      ++counts[s];
    }
  }
  for (size_t i = 0; i < views.size(); ++i) {
    Box2i box = boxes[i];
    View& view = views[i];
    if (box.isEmpty()) {
      view.imageRectangle = Box2i();
      continue;
    }
    int k = 0;
    if (sampling > 0) {
      // Rounds the logarithm to the nearest level, halves down: 16 pixels per unit times 1/8 gives
      // 2, log2 is 1, and ceil(0.5) is 1. A non-empty box means counts[i] is at least 1.
      const double level = std::ceil(std::log2(sampling * sums[i] / double(counts[i])) - 0.5);
      k = int(std::clamp(level, 0.0, double(kMaxViewLevel)));
    }
    if (k > 0) view = view.downsampled(k);
    if (view.imageRectangle.isEmpty()) continue;
    if (k > 0) {
      const int64_t step = int64_t{1} << k;
      // Brings the box to the reduced pixels: for k = 1, 11..30 becomes 5..15. The sums are 64-bit
      // so that adding the step cannot overflow.
      box = Box2i(box.xmin >> k, box.ymin >> k, int32_t(((int64_t{box.xmax} + step) >> k) - 1),
                  int32_t(((int64_t{box.ymax} + step) >> k) - 1));
      if (box.isEmpty()) {
        view.imageRectangle = Box2i();
        continue;
      }
    }
    // Added after the reduction, so the margin counts pixels of the chosen level.
    box.dilate(margin);
    box.intersect(Box2i(0, 0, view.imageWidth() - 1, view.imageHeight() - 1));
    if (box.isEmpty()) {
      view.imageRectangle = Box2i();
      continue;
    }
    view = view.cropped(box);
  }
}

}  // namespace KVT

namespace lvx::reconstruction {

void cropOversizedViews(KVT::Views& views, int maxSize) {
  for (KVT::View& view : views) {
    const int w = view.imageWidth(), h = view.imageHeight();
    if (w == 0 || h == 0 || (maxSize >= w && maxSize >= h)) continue;
    std::cout << "Warning: view " << view.id << " is cropped to respect maximum size of " << maxSize
              << " pixels" << std::endl;
    // For size 10001 and maximum 8192, from is 1809 / 2 = 904 and to is 9095. A side that already
    // fits gets a negative offset, raised to 0, and keeps its full length.
    auto side = [&](int size, int& from, int& to) {
      from = std::max(0, (size - maxSize) / 2);
      to = std::min(from + maxSize - 1, size - 1);
    };
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    side(w, x0, x1);
    side(h, y0, y1);
    view = view.cropped(KVT::Box2i(x0, y0, x1, y1));
  }
}

}  // namespace lvx::reconstruction
