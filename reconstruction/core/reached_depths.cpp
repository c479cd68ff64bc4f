/*
 * Projects every point into each view and lowers its near depth to the nearest visible one, less
 * the margin; views run in parallel, as each iteration changes only its own.
 */
#include "reconstruction/core/reached_depths.h"

#include <cstdint>

namespace lvx::reconstruction {

void reachDenseSurface(KVT::Views& views, const KVT::Tracks& points) {
  const int64_t n = static_cast<int64_t>(views.size());
#pragma omp parallel for schedule(dynamic)
  for (int64_t i = 0; i < n; ++i) {
    KVT::View& view = views[size_t(i)];
    const KVT::Affine_3& p = view.camera.projection;
    const double width = view.imageWidth(), height = view.imageHeight();
    for (const KVT::Track& t : points) {
      const double d = p.applyRow(2, t.position);
      // The negated tests also skip NaN depths. With a near depth of 10, a point at 10.5 still
      // counts, since 10.5 / 1.1 is about 9.5.
      if (!(d > 0) || !(d / kDepthRangeMargin < view.nearDepth)) continue;
      const double u = p.applyRow(0, t.position) / d, v = p.applyRow(1, t.position) / d;
      if (u >= 0 && v >= 0 && u <= width - 1 && v <= height - 1)
        view.nearDepth = d / kDepthRangeMargin;
    }
  }
}

}  // namespace lvx::reconstruction
