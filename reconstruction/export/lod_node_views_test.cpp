#include "reconstruction/export/lod_node_views.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/affine3.h"
#include "core/matrix3.h"
#include "reconstruction/core/mesh_testing.h"
#include "reconstruction/texture/export_mesh.h"

namespace lvx::reconstruction {
namespace {

// A view of 1024 x 1024 pixels looking down +z from the origin with focal length f: (x, y, d)
// projects to (f x / d + 512, f y / d + 512) at depth d in [1, 100].
KVT::View frontView(double f) {
  KVT::View view;
  view.id = 3;
  view.imageRectangle = KVT::Box2i(0, 0, 1023, 1023);
  view.nearDepth = 1;
  view.farDepth = 100;
  view.setProjection(KVT::Matrix_3::fromRows(f, 0, 512, 0, f, 512, 0, 0, 1) *
                     KVT::Affine_3(KVT::Matrix_3::identity(), {0, 0, 0}));
  return view;
}

// One facet with corners at pixels (x, y) of frontView(f) at depth z.
struct OneFacet {
  KVT::ExportMeshPolyhedron mesh;
  std::vector<KVT::TileFacet> facets;

  OneFacet(double f, double z, std::array<std::array<double, 2>, 3> pixels) {
    testing::MeshLists lists;
    for (const auto& p : pixels)
      lists.points.push_back({(p[0] - 512) * z / f, (p[1] - 512) * z / f, z});
    lists.triangles.push_back({0, 1, 2});
    testing::buildMesh(mesh, lists);
    mesh.facets_begin()->index = 0;
    facets.push_back(mesh.facets_begin());
  }
};

TEST(NodeViews, LevelFromPixelsPerTexelHalvesDownwards) {
  const double f = 1000, z = 10;  // 100 pixels per unit at the facet
  const struct {
    double scale;  // units per texel
    int level;
  } cases[] = {
      {0.029, 2},                     // 2.9 pixels per texel: log2 1.54
      {std::pow(2.0, 1.5) / 100, 1},  // exactly 2^1.5: halves go down
      {0.0, 0},
      {-1.0, 0},
      {0.005, 0},  // no reduction below one pixel per texel
      {0.04, 2},
  };
  for (const auto& c : cases) {
    OneFacet facet(f, z, {{{100, 200}, {300, 200}, {100, 400}}});
    KVT::Views views;
    views.insert(frontView(f));
    prepareNodeViews(views, {0}, facet.facets, 2, c.scale);
    const KVT::View& view = views[0];
    EXPECT_EQ(view.level, c.level) << c.scale;
    // footprint (100, 200)-(300, 400) at the level, grown by 2
    const int m = c.level;
    EXPECT_EQ(view.imageRectangle,
              KVT::Box2i((100 >> m) - 2, (200 >> m) - 2, ((300 + (1 << m)) >> m) - 1 + 2,
                         ((400 + (1 << m)) >> m) - 1 + 2))
        << c.scale;
  }
}

TEST(NodeViews, ViewsWithoutFacetsOrWithInvalidSourcesGetNoPixel) {
  OneFacet facet(1000, 10, {{{100, 200}, {300, 200}, {100, 400}}});
  for (const std::vector<std::int32_t>& sources :
       {std::vector<std::int32_t>{1}, std::vector<std::int32_t>{-1}, std::vector<std::int32_t>{}}) {
    KVT::Views views;
    views.insert(frontView(1000));
    prepareNodeViews(views, sources, facet.facets, 2, 0.01);
    EXPECT_TRUE(views[0].imageRectangle.isEmpty());
  }
  // a corner behind the camera gives no pixel and no level
  OneFacet behind(1000, 10, {{{100, 200}, {300, 200}, {100, 400}}});
  auto corner = behind.mesh.vertices_begin();
  corner->point() = KVT::Point3(corner->point().x(), corner->point().y(), -10);
  KVT::Views views;
  views.insert(frontView(1000));
  prepareNodeViews(views, {0}, behind.facets, 0, 0.029);
  EXPECT_EQ(views[0].level, 2);
  EXPECT_FALSE(views[0].imageRectangle.isEmpty());
}

TEST(NodeViews, FacetPixelsOnlyInsideImageAndDepthRange) {
  // f = 1024 and depths 8 and 0.5 keep every coordinate exact
  const struct {
    std::array<std::array<double, 2>, 3> pixels;
    double z;
    int count;
  } cases[] = {
      {{{{0.5, 0.5}, {4.5, 0.5}, {0.5, 4.5}}}, 8, 10},      // 4 + 3 + 2 + 1 centres
      {{{{1019.5, 0.5}, {1023, 0.5}, {1019.5, 4}}}, 8, 6},  // the last column counts
      {{{{1019.5, 0.5}, {1023.5, 0.5}, {1019.5, 4}}}, 8, -1},
      {{{{0.5, 0.5}, {4.5, 0.5}, {0.5, 4.5}}}, 0.5, -1},  // nearer than the near depth
      {{{{0.5, 0.5}, {4.5, 0.5}, {8.5, 0.5}}}, 8, 0},     // degenerate
  };
  for (const auto& c : cases) {
    OneFacet facet(1024, c.z, c.pixels);
    EXPECT_EQ(countFacetPixels(facet.facets[0], frontView(1024)), c.count)
        << c.pixels[1][0] << " " << c.z;
  }
}

}  // namespace
}  // namespace lvx::reconstruction
