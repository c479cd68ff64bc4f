/*
 * Cuts the views of a level-of-detail node down to the part and the image level that its facets
 * use, and counts the pixel centres a projected facet covers. A first pass over the facets
 * gathers, per source view, the box of the projected corners and the sum and count of their pixel
 * factors. A second pass turns these into a level and a crop and overwrites the view in place.
 */
#include "reconstruction/export/lod_node_views.h"

#include <algorithm>
#include <cmath>

#include "reconstruction/core/gpu_view.h"
#include "reconstruction/texture/facet_samples.h"

namespace lvx::reconstruction {

namespace {

KVT::Vec3 position(KVT::TileVertexHandle v) {
  return {v->point().x(), v->point().y(), v->point().z()};
}

}  // namespace

void prepareNodeViews(KVT::Views& views, const std::vector<std::int32_t>& sources,
                      const std::vector<KVT::TileFacet>& facets, int margin, double scale) {
  const std::size_t n = views.size();
  std::vector<KVT::Box2i> boxes(n);
  std::vector<double> sums(n, 0.0);
  std::vector<int> counts(n, 0);
  for (const KVT::TileFacet& facet : facets) {
    if (facet->index < 0 || std::size_t(facet->index) >= sources.size()) continue;
    const std::int32_t c = sources[facet->index];
    if (c < 0 || std::size_t(c) >= n) continue;
    const KVT::View& view = views[c];
    const double focal = std::max(view.camera.fx, view.camera.fy);
    for (const KVT::TileVertexHandle corner : KVT::facetCorners(facet)) {
      double w = 0;
      const auto pixel = KVT::projectPoint(view.camera.projection, position(corner), &w);
      // The pixel of a corner behind the camera, or of none, means nothing.
      if (!(w > 0) || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]) ||
          std::fabs(pixel[0]) > 1e9 || std::fabs(pixel[1]) > 1e9)
        continue;
      // Rounds to the nearest pixel; the 1e9 bound above keeps the result within 32 bits.
      boxes[c].extend(std::int32_t(std::floor(pixel[0] + 0.5)),
                      std::int32_t(std::floor(pixel[1] + 0.5)));
      // Pixels per unit of length at the corner's depth, for example 1000 / 10 = 100.
      sums[c] += focal / w;
      ++counts[c];
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    KVT::View& view = views[c];
    if (boxes[c].isEmpty()) {
      view.imageRectangle = KVT::Box2i();
      continue;
    }
    int m = 0;
    if (scale > 0) {
      // The box is not empty, so counts[c] is at least 1. Subtracting 0.5 before ceil sends halves
      // down: 2.9 gives ceil(1.04) = 2, and 2^1.5 gives ceil(1) = 1.
      const double texelPixels = scale * sums[c] / counts[c];
      m = int(std::max(0.0, std::ceil(std::log2(texelPixels) - 0.5)));
      m = std::min(m, std::max(0, KVT::kMaxViewLevel - view.level));
    }
    KVT::View coarse = view.downsampled(m);
    if (coarse.imageRectangle.isEmpty()) {
      view = coarse;
      continue;
    }
    const KVT::Box2i& b = boxes[c];
    // Both ends are inclusive: at m = 2, columns 100 to 300 become 25 to 75.
    KVT::Box2i box(b.xmin >> m, b.ymin >> m,
                   std::int32_t(((std::int64_t{1} << m) + b.xmax) >> m) - 1,
                   std::int32_t(((std::int64_t{1} << m) + b.ymax) >> m) - 1);
    if (!box.isEmpty()) {
      box.dilate(margin);
      box.intersect(KVT::Box2i(0, 0, coarse.imageWidth() - 1, coarse.imageHeight() - 1));
    }
    if (box.isEmpty()) {
      coarse.imageRectangle = KVT::Box2i();
      view = coarse;
    } else {
      view = coarse.cropped(box);
    }
  }
}

int countFacetPixels(KVT::TileFacet facet, const KVT::View& view) {
  std::array<std::array<double, 2>, 3> pixels;
  int k = 0;
  for (const KVT::TileVertexHandle corner : KVT::facetCorners(facet)) {
    double w = 0;
    const auto p = KVT::projectPoint(view.camera.projection, position(corner), &w);
    // The comparisons are negated so that NaN also returns -1. The last pixel centre still counts:
    // at a width of 1024, x = 1023 passes and 1023.5 does not.
    if (!(w >= view.nearDepth && w <= view.farDepth) || !(p[0] >= 0) ||
        !(p[0] <= view.imageWidth() - 1) || !(p[1] >= 0) || !(p[1] <= view.imageHeight() - 1))
      return -1;
    pixels[k++] = p;
  }
  return KVT::countTrianglePixels(pixels[0][0], pixels[0][1], pixels[1][0], pixels[1][1],
                                  pixels[2][0], pixels[2][1]);
}

}  // namespace lvx::reconstruction
