/*
 * Narrows view windows in two ways. cropToVisiblePoints gathers one pixel box per view from the
 * points seen there and hands the boxes to cropToBoxes, which rebuilds the view set without the
 * views left empty. cropOversizedViews works alone: it replaces views in place and looks only at
 * their size.
 */
#include "reconstruction/texture/view_cropping.h"

#include "reconstruction/dense/gpu_view.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace KVT {

void cropToBoxes(Views& views, const std::vector<Box2i>& boxes, int margin) {
  if (boxes.size() != views.size())
    throw std::invalid_argument("cropToBoxes: one box per view expected");
  Views cropped;
  for (size_t i = 0; i < views.size(); ++i) {
    Box2i box = boxes[i];
    // Tested before the margin is added, so a view without content is dropped whatever the margin.
    if (box.isEmpty()) continue;
    box.dilate(margin);
    // Box corners are inclusive, so the last pixel is the size minus one.
    box.intersect(Box2i(0, 0, views[i].imageWidth() - 1, views[i].imageHeight() - 1));
    if (box.isEmpty()) continue;
    cropped.insert(views[i].cropped(box));
  }
  views = std::move(cropped);
}

void cropToVisiblePoints(Views& views, const Tracks& points, int margin) {
  std::vector<Box2i> boxes(views.size());
  for (const Track& track : points)
    for (int32_t id : track.visibility) {
      const int64_t position = views.positionOf(id);
      // A point may list ids that are not in this set; they are skipped.
      if (position < 0) continue;
      const View& view = views[size_t(position)];
      if (!view.isVisible(track.position)) continue;
      const std::array<double, 2> pixel = projectPoint(view.camera.projection, track.position);
      boxes[size_t(position)].extend(int32_t(std::floor(pixel[0] + 0.5)),
                                     int32_t(std::floor(pixel[1] + 0.5)));
    }
  cropToBoxes(views, boxes, margin);
}

}  // namespace KVT

namespace lvx::reconstruction {

void cropOversizedViews(KVT::Views& views, int maxSize) {
  for (KVT::View& view : views) {
    const int w = view.imageWidth(), h = view.imageHeight();
    if (w == 0 || h == 0 || (maxSize >= w && maxSize >= h)) continue;
    std::cout << "Warning: view " << view.id << " is cropped to respect maximum size of " << maxSize
              << " pixels" << std::endl;
    auto side = [&](int size, int& from, int& to) {
      // With maxSize 600, a side of 1000 keeps 200 to 799; a side of 400 keeps 0 to 399, its full
      // length.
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
