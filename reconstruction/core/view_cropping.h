#pragma once

// Shrinking the crop windows of views to what the texturing and refinement steps use.

#include <array>
#include <cstdint>
#include <vector>

#include "data/box2i.h"
#include "data/tracks.h"
#include "data/views.h"

namespace KVT {

// Crops view i to boxes[i] (window pixel coordinates) widened by `margin` and clipped to its
// window; views whose box is empty, or misses the window, are dropped. The kept views keep their
// order. Throws std::invalid_argument unless there is one box per view.
void cropToBoxes(Views& views, const std::vector<Box2i>& boxes, int margin);

// cropToBoxes with, per view, the box of the pixels (rounded) where the points that list it
// project inside its window between its near and far depths (both included).
void cropToVisiblePoints(Views& views, const Tracks& points, int margin);

// A triangle of a mesh in the views' frame, corners in facet order.
using CropTriangle = std::array<Vec3, 3>;

// Crops every view to the pixel box of the corners it sees of the triangles that face it (its
// centre strictly in front), corners inside its window and depth range, widened by the margin;
// views that see none are removed.
void cropViewsToTriangles(Views& views, const std::vector<CropTriangle>& triangles, int margin);

// cropViewsToTriangles over a range of facets (handles of a halfedge mesh of triangles).
template <class FacetIterator>
void cropViewsToMesh(Views& views, FacetIterator first, FacetIterator last, int margin) {
  std::vector<CropTriangle> triangles;
  for (; first != last; ++first) {
    auto h = (*first)->halfedge();
    CropTriangle t;
    for (Vec3& corner : t) {
      const auto& p = h->vertex()->point();
      corner = {p.x(), p.y(), p.z()};
      h = h->next();
    }
    triangles.push_back(t);
  }
  cropViewsToTriangles(views, triangles, margin);
}

// The triangles a view textures: position of the source view in the views (any other value
// means none) and the corners.
struct SourceTriangle {
  std::int64_t source = -1;
  CropTriangle corners;
};

// Crops every view to the pixel box of the corners of the triangles it textures, widened by the
// margin and clipped to its window; with sampling > 0 the view is first reduced by the level that
// brings its mean pixels per length, times the sampling, closest to 1. A view that textures
// nothing keeps an empty window. Corners behind a camera are left out.
void cropViewsToSourceTriangles(Views& views, const std::vector<SourceTriangle>& triangles,
                                int margin, double sampling);

// cropViewsToSourceTriangles over a list of facets that carry their index (`facet->index`), with
// the position of the source view per facet index.
template <class FacetList>
void cropViewsToSources(Views& views, const std::vector<int>& sourceView,
                        const FacetList& facetList, int margin, double sampling) {
  std::vector<SourceTriangle> triangles;
  for (const auto& facet : facetList) {
    SourceTriangle t;
    const auto index = facet->index;
    if (index >= 0 && size_t(index) < sourceView.size()) t.source = sourceView[size_t(index)];
    auto h = facet->halfedge();
    for (Vec3& corner : t.corners) {
      const auto& p = h->vertex()->point();
      corner = {p.x(), p.y(), p.z()};
      h = h->next();
    }
    triangles.push_back(t);
  }
  cropViewsToSourceTriangles(views, triangles, margin, sampling);
}

}  // namespace KVT

namespace lvx::reconstruction {

// Centres the window of every view wider or higher than maxSize on maxSize pixels along that
// side, after "Warning: view <id> is cropped to respect maximum size of <maxSize> pixels" on the
// standard output. No view is removed.
void cropOversizedViews(KVT::Views& views, int maxSize);

}  // namespace lvx::reconstruction
