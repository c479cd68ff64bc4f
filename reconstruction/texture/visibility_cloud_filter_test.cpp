#include "reconstruction/texture/visibility_cloud_filter.h"

#include <gtest/gtest.h>

namespace KVT {
namespace {

Track point(double x, double y, double z, float accuracy, std::array<float, 3> normal = {0, 0, 1}) {
  Track t;
  t.position = {x, y, z};
  t.accuracy = accuracy;
  t.normal = normal;
  return t;
}

TEST(VisibilityCloudFilter, KeepsThePointsWhoseNormalSegmentMeetsTheMesh) {
  const FacetTriangleList square = {Triangle3({0, 0, 0}, {1, 0, 0}, {1, 1, 0}),
                                    Triangle3({0, 0, 0}, {1, 1, 0}, {0, 1, 0})};
  for (const std::size_t triangles : {std::size_t(2), std::size_t(1)}) {
    SCOPED_TRACE(triangles);
    FacetTree tree(square.begin(), square.begin() + std::ptrdiff_t(triangles));
    Tracks cloud = {point(0.2, 0.1, 0.5, 1),             // reaches the plane
                    point(0.2, 0.1, 2, 1),               // too far for its accuracy
                    point(0.2, 0.1, -0.9, 1),            // below, reaching up
                    point(3, 3, 0, 1),                   // beside the mesh
                    point(0.5, 0.3, 0.2, 1, {1, 0, 0}),  // its normal runs along the plane
                    point(0.7, 0.2, 0, 0),               // on the plane, no accuracy
                    point(0.2, 0.7, 0.5, 1)};            // over the second triangle only
    filterVisibilityCloudByMesh(cloud, tree);
    std::vector<double> kept;
    for (const Track& t : cloud) kept.push_back(t.position[2] * 10 + t.position[1]);
    if (triangles == 2)
      EXPECT_EQ(kept, (std::vector<double>{5.1, -8.9, 0.2, 5.7}));
    else
      EXPECT_EQ(kept, (std::vector<double>{5.1, -8.9, 0.2}));
  }
  Tracks cloud = {point(0, 0, 0, 1)};
  filterVisibilityCloudByMesh(cloud, FacetTree());
  EXPECT_TRUE(cloud.empty());
}

}  // namespace
}  // namespace KVT
