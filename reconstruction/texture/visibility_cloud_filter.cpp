/*
 * Tests each point's normal segment against the facet tree in parallel, then compacts the cloud in
 * one serial pass that keeps the order.
 */
#include "reconstruction/texture/visibility_cloud_filter.h"

#include <cstdint>

namespace KVT {

void filterVisibilityCloudByMesh(Tracks& cloud, const FacetTree& tree) {
  if (tree.empty()) {
    cloud.clear();
    return;
  }
  // One byte per point, because threads writing neighbouring bits of a vector<bool> would race.
  std::vector<std::uint8_t> meets(cloud.size(), 0);
  const std::int64_t count = static_cast<std::int64_t>(cloud.size());
#pragma omp parallel for schedule(dynamic, 1024)
  for (std::int64_t i = 0; i < count; ++i) {
    const Track& t = cloud[std::size_t(i)];
    const GeoKernel::Vector_3 n(t.normal[0], t.normal[1], t.normal[2]);
    const Point3 p(t.position[0], t.position[1], t.position[2]);
    // The normal is used at its given length, which therefore scales the reach.
    const GeoKernel::Vector_3 reach = n * double(t.accuracy);
    const GeoKernel::Segment_3 segment(p - reach, p + reach);
    // A zero-length segment is a point query.
    meets[std::size_t(i)] =
        segment.is_degenerate() ? tree.do_intersect(p) : tree.do_intersect(segment);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cloud.size(); ++i)
    if (meets[i]) cloud[kept++] = std::move(cloud[i]);
  cloud.resize(kept);
}

}  // namespace KVT
